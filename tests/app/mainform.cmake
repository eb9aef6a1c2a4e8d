vespera_add_test(NAME test_mainform SOURCES test_mainform.cpp LIBS vespera_app)
