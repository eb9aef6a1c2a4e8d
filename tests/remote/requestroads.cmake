# Starts and stops of monitoring by MQTT, SMS and the button where the monitoring's phase
# decides, at the program's own timing: one window for all rows.
vespera_add_test(NAME test_mainwindow_requestroads SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_mainwindow_requestroads.cpp
  LIBS vespera_app vespera_mqtt_testtools SERVICES mosquitto LOCK station_mqtt_topics TIMEOUT 1800)
add_dependencies(test_mainwindow_requestroads recorder_defaults rec_usgh)
set_property(TEST test_mainwindow_requestroads APPEND PROPERTY ENVIRONMENT QTEST_FUNCTION_TIMEOUT=900000)
