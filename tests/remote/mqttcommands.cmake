vespera_add_test(NAME test_mqttcommands SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_mqttcommands.cpp
  LIBS vespera_remote_commands TIMEOUT 60)

# The interpreter of the main window against the broker fixture; a hotspot password given by
# wifi_start is in force only once the credential store holds it.
vespera_add_test(NAME test_mainwindow_mqttcommands SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_mainwindow_mqttcommands.cpp
  LIBS vespera_app vespera_mqtt_testtools SERVICES mosquitto KEYRING TIMEOUT 900 LOCK vespera_mqtt_requests)
add_dependencies(test_mainwindow_mqttcommands recorder_defaults rec_usgh)
# The hung recorder's replacement alone may take minutes on a loaded machine.
set_property(TEST test_mainwindow_mqttcommands APPEND PROPERTY ENVIRONMENT QTEST_FUNCTION_TIMEOUT=600000)

# Requests come from anyone who can publish on the broker: fuzz the parser.
vespera_add_fuzzer(NAME fuzz_mqttcommands SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_mqttcommands.cpp
  LIBS vespera_remote_commands SEEDS ${CMAKE_SOURCE_DIR}/tests/fixtures/remote/mqttcommands ARGS -max_len=600)
