# USSD requests through the simulated modem, and the USSD console dialog driven by keys.
vespera_add_test(NAME test_ussd SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ussd.cpp
  LIBS vespera_connectivity_ussd Qt5::Concurrent TIMEOUT 120)
vespera_add_test(NAME test_ussdconsoledialog SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ussdconsoledialog.cpp
  LIBS vespera_connectivity_ussd_dialog TIMEOUT 120)
