# The recorder's supervision in the main window, at its own timing, with the recorder stand-in.
vespera_add_test(NAME test_mainwindow_supervision SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_mainwindow_supervision.cpp
  LIBS vespera_app TIMEOUT 600)
add_dependencies(test_mainwindow_supervision recorder_defaults rec_usgh)
# A probe cycle at the real timing takes minutes: longer than QtTest's limit for one function.
set_property(TEST test_mainwindow_supervision APPEND PROPERTY ENVIRONMENT QTEST_FUNCTION_TIMEOUT=600000)
# The real program killed while monitoring runs, or during a restart pause, and started again
# without the watchdog.
vespera_add_test(NAME test_recorder_orphan SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_recorder_orphan.cpp
  ${CMAKE_SOURCE_DIR}/tests/watchdog/stationprograms.cpp ${CMAKE_SOURCE_DIR}/tests/watchdog/stationprograms.h
  LIBS vespera_platform_winsys TIMEOUT 360)
add_dependencies(test_recorder_orphan Vespera rec_usgh)
set_tests_properties(test_recorder_orphan PROPERTIES RESOURCE_LOCK vespera_instance)
