vespera_add_test(NAME test_recorder_config SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_recorder_config.cpp
  LIBS vespera_monitoring_recorder TIMEOUT 60)
add_dependencies(test_recorder_config recorder_defaults)
vespera_add_test(NAME test_recorder_checks SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_recorder_checks.cpp
  LIBS vespera_monitoring_recorder TIMEOUT 60)
# Runs the recorder stand-in as a real process.
vespera_add_test(NAME test_recorder_control SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_recorder_control.cpp
  LIBS vespera_monitoring_recorder TIMEOUT 1200)
add_dependencies(test_recorder_control recorder_defaults rec_usgh)
# Every request by every road in every phase of monitoring: several minutes in one test function.
set_property(TEST test_recorder_control APPEND PROPERTY ENVIRONMENT QTEST_FUNCTION_TIMEOUT=1200000)
# The main window's recorder slots on the simulated station.
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
vespera_add_test(NAME test_mainwindow_recorder SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_mainwindow_recorder.cpp
  LIBS vespera_app PkgConfig::SNDFILE TIMEOUT 600)
add_dependencies(test_mainwindow_recorder recorder_defaults rec_usgh)
# The recorder stand-in killed again and again while monitoring runs.
vespera_add_test(NAME test_recorder_soak SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_recorder_soak.cpp
  LIBS vespera_monitoring_recorder TIMEOUT 150)
add_dependencies(test_recorder_soak recorder_defaults rec_usgh)
# The recorder stand-in crashing at each step of start, resume, stop and restart: some twenty
# starts of a real process, minutes on a loaded machine.
vespera_add_test(NAME test_recorder_crash SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_recorder_crash.cpp
  LIBS vespera_monitoring_recorder TIMEOUT 300)
add_dependencies(test_recorder_crash recorder_defaults rec_usgh)
