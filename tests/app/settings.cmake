vespera_add_test(NAME test_settings SOURCES test_settings.cpp LIBS vespera_settings)
vespera_add_test(NAME test_credentials SOURCES test_credentials.cpp LIBS vespera_settings Qt5::DBus KEYRING)
vespera_add_test(NAME test_routine SOURCES test_routine.cpp LIBS vespera_settings)
vespera_add_test(NAME test_mainwindow_status SOURCES test_mainwindow_status.cpp LIBS vespera_app)
