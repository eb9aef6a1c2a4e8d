vespera_add_test(NAME test_pdu SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_pdu.cpp LIBS vespera_connectivity_pdu TIMEOUT 60)

# The decoder reads SMS from outside: fuzz it where the compiler brings libFuzzer.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_executable(fuzz_pdu ${CMAKE_CURRENT_LIST_DIR}/fuzz_pdu.cpp ${CMAKE_SOURCE_DIR}/connectivity/pdu.cpp)
  target_include_directories(fuzz_pdu PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(fuzz_pdu PRIVATE Qt5::Core)
  target_compile_options(fuzz_pdu PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(fuzz_pdu PRIVATE -fsanitize=fuzzer,address,undefined)
  # New inputs go to a fresh build folder each run; the hand-made seeds stay untouched.
  set(_corpus ${CMAKE_BINARY_DIR}/fuzz/pdu)
  add_test(NAME fuzz_pdu COMMAND sh -c "rm -rf '${_corpus}' && mkdir -p '${_corpus}' && exec \"$0\" \"$@\""
           $<TARGET_FILE:fuzz_pdu> -runs=100000 -max_len=700 -seed=1
           ${_corpus} ${CMAKE_SOURCE_DIR}/tests/fixtures/connectivity/pdu)
  set_tests_properties(fuzz_pdu PROPERTIES TIMEOUT 120)
endif()
