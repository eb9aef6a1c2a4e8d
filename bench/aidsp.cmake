add_executable(bench_ai_dsp ${CMAKE_CURRENT_LIST_DIR}/bench_ai_dsp.cpp)
target_link_libraries(bench_ai_dsp PRIVATE vespera_ai_dsp benchmark::benchmark PkgConfig::FFTW3)
