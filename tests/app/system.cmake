vespera_add_test(NAME test_app_system SOURCES system/test_mainwindow_system.cpp LIBS vespera_app)
