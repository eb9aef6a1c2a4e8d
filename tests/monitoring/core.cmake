vespera_add_test(NAME test_monitoring_core SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_monitoring_core.cpp LIBS vespera_monitoring_core TIMEOUT 60)
