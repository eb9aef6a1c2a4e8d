# Main window: worker threads, construction, welcome panels, navigation, hand-off and shut-down.
vespera_add_test(NAME test_workerthreads SOURCES test_workerthreads.cpp LIBS vespera_app)
vespera_add_test(NAME test_welcome_panels SOURCES test_welcome_panels.cpp LIBS vespera_app)
vespera_add_test(NAME test_mainwindow_construction
  SOURCES test_mainwindow_construction.cpp ${CMAKE_SOURCE_DIR}/sim/recorderstandin.cpp ${CMAKE_SOURCE_DIR}/sim/recorderstandin.h
  LIBS vespera_app vespera_sim_audio vespera_platform_ini vespera_platform_drives)
vespera_add_test(NAME test_shutdown SOURCES test_shutdown.cpp LIBS Qt5::Core TIMEOUT 120)
add_dependencies(test_shutdown Vespera)
# Both start real instances (test_startup twenty at once); they take turns so that the load of one
# does not slow the other's starts past their limits. test_startup's fragment comes later, so the
# lock is set at the end.
function(vespera_lock_program_tests)
  foreach(t test_startup test_shutdown)
    if(TEST ${t})
      set_tests_properties(${t} PROPERTIES RESOURCE_LOCK vespera_instance)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL vespera_lock_program_tests)
# A start against a credential store that never answers (its own session bus, the broker, database and
# mail server fixtures).
vespera_add_test(NAME test_mainwindow_credentials SOURCES test_mainwindow_credentials.cpp
  LIBS vespera_app vespera_mqtt_testtools vespera_portal_testtools Qt5::DBus SERVICES mosquitto mariadb smtptls
  TIMEOUT 480)
