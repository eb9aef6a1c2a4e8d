# A stop while the recorder's end is handled, by MQTT, SMS and the button, at the program's own
# timing: one window for all rows, each row waits past every restart the station could schedule.
vespera_add_test(NAME test_mainwindow_stopatend SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_mainwindow_stopatend.cpp
  LIBS vespera_app vespera_mqtt_testtools SERVICES mosquitto LOCK station_mqtt_topics TIMEOUT 1200)
add_dependencies(test_mainwindow_stopatend recorder_defaults rec_usgh)
set_property(TEST test_mainwindow_stopatend APPEND PROPERTY ENVIRONMENT QTEST_FUNCTION_TIMEOUT=900000)
