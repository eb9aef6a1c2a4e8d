vespera_add_test(NAME test_aidetector SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_aidetector.cpp
  LIBS vespera_ai_detector vespera_wav vespera_settings vespera_sim_audio vespera_tflite_builder TIMEOUT 180)
add_dependencies(test_aidetector vespera_demo_models)
vespera_add_test(NAME test_postprocessform SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_postprocessform.cpp
  LIBS vespera_ai_forms vespera_settings TIMEOUT 60)
vespera_add_test(NAME test_mainwindow_ai
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_mainwindow_ai.cpp ${CMAKE_SOURCE_DIR}/sim/recorderstandin.cpp
          ${CMAKE_SOURCE_DIR}/sim/recorderstandin.h
  LIBS vespera_app vespera_sim_audio vespera_platform_ini vespera_platform_drives vespera_wav
       vespera_platform_openfiles vespera_mqtt_testtools SERVICES mosquitto TIMEOUT 480)
add_dependencies(test_mainwindow_ai vespera_demo_models recorder_defaults rec_usgh)
# The real program killed while it works off a down time's recordings, and started again.
vespera_add_test(NAME test_station_ai_restart SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_station_ai_restart.cpp
  ${CMAKE_SOURCE_DIR}/tests/watchdog/stationprograms.cpp ${CMAKE_SOURCE_DIR}/tests/watchdog/stationprograms.h
  LIBS vespera_platform_winsys vespera_sim_audio TIMEOUT 900)
add_dependencies(test_station_ai_restart Vespera rec_usgh vespera_demo_models recorder_defaults)
set_tests_properties(test_station_ai_restart PROPERTIES RESOURCE_LOCK vespera_instance)
