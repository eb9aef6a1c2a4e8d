# The real program killed while monitoring runs and started again without the watchdog.
vespera_add_test(NAME test_recorder_orphan SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_recorder_orphan.cpp
  ${CMAKE_SOURCE_DIR}/tests/watchdog/stationprograms.cpp ${CMAKE_SOURCE_DIR}/tests/watchdog/stationprograms.h
  LIBS vespera_platform_winsys TIMEOUT 240)
add_dependencies(test_recorder_orphan Vespera rec_usgh)
set_tests_properties(test_recorder_orphan PROPERTIES RESOURCE_LOCK vespera_instance)
