# A stop while the recorder's end is handled, by MQTT, SMS and the button, at the program's own
# timing: each row waits past every restart the station could schedule. Four parts, each with a
# window (and a station) of its own, run the rows side by side.
vespera_add_test(NAME test_mainwindow_stopatend SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_mainwindow_stopatend.cpp
  LIBS vespera_app vespera_mqtt_testtools SERVICES mosquitto PARTS 4 TIMEOUT 1200)
add_dependencies(test_mainwindow_stopatend recorder_defaults rec_usgh)
foreach(i RANGE 1 4)
  set_property(TEST test_mainwindow_stopatend_part${i} APPEND PROPERTY ENVIRONMENT QTEST_FUNCTION_TIMEOUT=900000)
endforeach()
