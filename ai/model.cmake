# Neural network model runner and the raw PCM reader.
add_library(vespera_ai_model STATIC
  ${CMAKE_CURRENT_LIST_DIR}/detectionmodel.cpp ${CMAKE_CURRENT_LIST_DIR}/detectionmodel.h
  ${CMAKE_CURRENT_LIST_DIR}/rawaudiofile.cpp ${CMAKE_CURRENT_LIST_DIR}/rawaudiofile.h)
target_include_directories(vespera_ai_model PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(vespera_ai_model PUBLIC Qt5::Core vespera_platform_tflite)
