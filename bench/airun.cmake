# Whole analysis runs, next to libsndfile reading the same recordings and a plain FFTW pass.
pkg_check_modules(SNDFILE QUIET IMPORTED_TARGET sndfile)
if(SNDFILE_FOUND)
  add_executable(bench_ai_run ${CMAKE_CURRENT_LIST_DIR}/bench_ai_run.cpp)
  target_link_libraries(bench_ai_run PRIVATE vespera_ai_detector vespera_sim_audio benchmark::benchmark
    PkgConfig::SNDFILE PkgConfig::FFTW3)
  target_compile_definitions(bench_ai_run PRIVATE VESPERA_BENCH_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  add_dependencies(bench_ai_run vespera_demo_models)
else()
  message(STATUS "libsndfile not found: bench_ai_run is not built")
endif()
