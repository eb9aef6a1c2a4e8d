add_executable(bench_tflite ${CMAKE_CURRENT_LIST_DIR}/bench_tflite.cpp)
target_link_libraries(bench_tflite PRIVATE vespera_platform_tflite vespera_tflite_builder benchmark::benchmark
  XNNPACK pthreadpool)
