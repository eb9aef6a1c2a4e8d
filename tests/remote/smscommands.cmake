vespera_add_test(NAME test_smscommands SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_smscommands.cpp
  LIBS vespera_remote_smscommands TIMEOUT 60)

# SMS texts come from anyone who knows the station's number: fuzz the phrase table.
vespera_add_fuzzer(NAME fuzz_smscommands SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_smscommands.cpp
  LIBS vespera_remote_smscommands SEEDS ${CMAKE_SOURCE_DIR}/tests/fixtures/remote/smscommands ARGS -max_len=400)

# The executor through the simulated modem: inbox in, outbox out.
vespera_add_test(NAME test_mainwindow_smscommands SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_mainwindow_smscommands.cpp
  LIBS vespera_app TIMEOUT 900)
add_dependencies(test_mainwindow_smscommands recorder_defaults rec_usgh)
# Some functions hold rows of a running station for several minutes.
set_property(TEST test_mainwindow_smscommands APPEND PROPERTY ENVIRONMENT QTEST_FUNCTION_TIMEOUT=900000)
