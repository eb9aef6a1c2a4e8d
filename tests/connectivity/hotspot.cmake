# The Wi-Fi hotspot: the access point through the simulated station, the Wi-Fi tab, and the
# hotspot control of the main window.
vespera_add_test(NAME test_hotspot_accesspoint SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_hotspot_accesspoint.cpp
  LIBS vespera_connectivity_hotspot TIMEOUT 120)
vespera_add_test(NAME test_wifitabform SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_wifitabform.cpp
  LIBS vespera_connectivity_wifitab TIMEOUT 60)
vespera_add_test(NAME test_mainwindow_hotspot SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_mainwindow_hotspot.cpp
  LIBS vespera_app KEYRING TIMEOUT 300)
vespera_add_test(NAME test_mainwindow_hotspot_mqtt SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_mainwindow_hotspot_mqtt.cpp
  LIBS vespera_app vespera_mqtt_testtools SERVICES mosquitto TIMEOUT 120)
# `make run`'s start script: the simulation's own hotspot password and the hand-over of its X server.
vespera_add_test(NAME test_runstation SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_runstation.cpp LIBS Qt5::Core TIMEOUT 180)
# Its refused stops include one held up by a writer stopped while it holds the station lock.
add_dependencies(test_mainwindow_hotspot station_lock_holder)
