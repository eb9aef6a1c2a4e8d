vespera_add_test(NAME test_pdu SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_pdu.cpp LIBS vespera_connectivity_pdu TIMEOUT 60)

# The decoder reads SMS from outside: fuzz it.
vespera_add_fuzzer(NAME fuzz_pdu SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_pdu.cpp LIBS vespera_connectivity_pdu
  SEEDS ${CMAKE_SOURCE_DIR}/tests/fixtures/connectivity/pdu ARGS -max_len=700)
