vespera_add_test(NAME test_startup SOURCES test_startup.cpp LIBS vespera_app)
add_dependencies(test_startup Vespera)
