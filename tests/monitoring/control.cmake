vespera_add_test(NAME test_monitoring_control SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_monitoring_control.cpp
  LIBS vespera_monitoring vespera_monitoring_recorder TIMEOUT 60)
