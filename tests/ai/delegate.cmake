# XNNPACK against our own kernels on the same models.
vespera_add_test(NAME test_tflite_xnnpack SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_tflite_xnnpack.cpp
  LIBS vespera_platform_tflite vespera_tflite_builder)
