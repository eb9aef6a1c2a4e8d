# The modem layer with the simulated modem: SMS in and out, event sink, connection, power, hang.
vespera_add_test(NAME test_modem SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_modem.cpp LIBS vespera_connectivity_modem TIMEOUT 120)
vespera_add_test(NAME test_modemtabs SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_modemtabs.cpp LIBS vespera_connectivity_forms TIMEOUT 60)
vespera_add_test(NAME test_mainwindow_modem SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_mainwindow_modem.cpp LIBS vespera_app TIMEOUT 240)
add_dependencies(test_mainwindow_modem recorder_defaults)
