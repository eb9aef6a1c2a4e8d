vespera_add_test(NAME test_ai_dsp SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ai_dsp.cpp LIBS vespera_ai_dsp TIMEOUT 120)
vespera_add_test(NAME test_platform_fft SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_platform_fft.cpp
  LIBS vespera_platform_fft TIMEOUT 60)
