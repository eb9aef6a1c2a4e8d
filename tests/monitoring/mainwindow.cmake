vespera_add_test(NAME test_mainwindow_monitoring SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_mainwindow_monitoring.cpp
  LIBS vespera_app TIMEOUT 120)
