# The real program commanded by SMS, killed during a remote restart's delay or a stop, and
# started again by its watchdog, at the program's own timing.
vespera_add_test(NAME test_station_remote_restart SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_station_remote_restart.cpp
  ${CMAKE_SOURCE_DIR}/tests/watchdog/stationprograms.cpp ${CMAKE_SOURCE_DIR}/tests/watchdog/stationprograms.h
  LIBS vespera_platform_winsys vespera_platform_ini TIMEOUT 900)
add_dependencies(test_station_remote_restart Vespera VesperaWatchdog rec_usgh recorder_defaults)
set_tests_properties(test_station_remote_restart PROPERTIES RESOURCE_LOCK vespera_instance)
set_property(TEST test_station_remote_restart APPEND PROPERTY ENVIRONMENT QTEST_FUNCTION_TIMEOUT=900000)
