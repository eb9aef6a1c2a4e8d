vespera_add_test(NAME test_qconsole SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_qconsole.cpp
  LIBS vespera_connectivity_console TIMEOUT 60)
