# The real program ended during a recording, orderly, by a kill and by its watchdog, and during
# its start sequence, at the recorder's own timing.
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
vespera_add_test(NAME test_station_program_end SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_station_program_end.cpp
  ${CMAKE_SOURCE_DIR}/tests/watchdog/stationprograms.cpp ${CMAKE_SOURCE_DIR}/tests/watchdog/stationprograms.h
  LIBS vespera_platform_winsys PkgConfig::SNDFILE TIMEOUT 600)
add_dependencies(test_station_program_end Vespera VesperaWatchdog rec_usgh recorder_defaults vespera_childguard)
set_tests_properties(test_station_program_end PROPERTIES RESOURCE_LOCK vespera_instance)
