# Remote requests refused at once by every road (SMS through the simulated modem, MQTT through the
# broker fixture, the window's buttons). Its window takes MQTT requests on the station's request
# topic, as the MQTT command test's does: the two never run at the same time.
vespera_add_test(NAME test_mainwindow_actionrefusals SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_mainwindow_actionrefusals.cpp
  LIBS vespera_app vespera_mqtt_testtools SERVICES mosquitto LOCK vespera_mqtt_requests TIMEOUT 600)
add_dependencies(test_mainwindow_actionrefusals recorder_defaults rec_usgh)
