# The modem layer with the simulated modem: SMS in and out, event sink, connection, power, hang.
vespera_add_test(NAME test_modem SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_modem.cpp LIBS vespera_connectivity_modem TIMEOUT 120)
