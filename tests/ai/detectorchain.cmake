vespera_add_test(NAME test_detectorchain SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_detectorchain.cpp
  LIBS vespera_ai_dsp vespera_ai_model vespera_wav TIMEOUT 120)
