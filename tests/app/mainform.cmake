vespera_add_test(NAME test_mainform SOURCES test_mainform.cpp LIBS vespera_app)
vespera_add_test(NAME test_form_texts SOURCES test_form_texts.cpp LIBS vespera_app)
