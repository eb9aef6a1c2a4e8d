# Cross-check of the model runtime against Arm NN's .tflite parser on its reference backend.
# Built only where the Arm NN packages are installed, so other machines still build.
find_path(ARMNN_INCLUDE_DIR armnnTfLiteParser/ITfLiteParser.hpp)
find_library(ARMNN_LIBRARY armnn)
find_library(ARMNN_TFLITE_PARSER_LIBRARY armnnTfLiteParser)
find_file(ARMNN_CPUREF_BACKEND Arm_CpuRef_backend.so
  PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE} PATH_SUFFIXES armnn22)
if(ARMNN_INCLUDE_DIR AND ARMNN_LIBRARY AND ARMNN_TFLITE_PARSER_LIBRARY AND ARMNN_CPUREF_BACKEND)
  get_filename_component(ARMNN_BACKEND_DIR ${ARMNN_CPUREF_BACKEND} DIRECTORY)
  vespera_add_test(NAME test_tflite_armnn SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_tflite_armnn.cpp
    LIBS vespera_platform_tflite vespera_tflite_builder ${ARMNN_TFLITE_PARSER_LIBRARY} ${ARMNN_LIBRARY})
  target_include_directories(test_tflite_armnn SYSTEM PRIVATE ${ARMNN_INCLUDE_DIR})
  target_compile_definitions(test_tflite_armnn PRIVATE ARMNN_BACKEND_DIR="${ARMNN_BACKEND_DIR}")
else()
  message(STATUS "Arm NN not found: test_tflite_armnn is not built")
endif()
