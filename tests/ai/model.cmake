vespera_add_test(NAME test_tflite SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_tflite.cpp
  LIBS vespera_platform_tflite vespera_tflite_builder XNNPACK pthreadpool)
vespera_add_test(NAME test_detectionmodel SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_detectionmodel.cpp
  LIBS vespera_ai_model vespera_tflite_builder)
