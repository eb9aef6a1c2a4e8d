# Starts and stops of monitoring by MQTT, SMS and the button where the monitoring's phase
# decides, at the program's own timing. Two parts, each with a window (and a station) of its own,
# run the rows side by side.
vespera_add_test(NAME test_mainwindow_requestroads SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_mainwindow_requestroads.cpp
  LIBS vespera_app vespera_mqtt_testtools SERVICES mosquitto PARTS 2 TIMEOUT 1800)
add_dependencies(test_mainwindow_requestroads recorder_defaults rec_usgh)
foreach(i RANGE 1 2)
  set_property(TEST test_mainwindow_requestroads_part${i} APPEND PROPERTY ENVIRONMENT QTEST_FUNCTION_TIMEOUT=900000)
endforeach()
