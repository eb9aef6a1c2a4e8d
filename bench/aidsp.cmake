add_executable(bench_ai_dsp ${CMAKE_CURRENT_LIST_DIR}/bench_ai_dsp.cpp)
target_link_libraries(bench_ai_dsp PRIVATE vespera_ai_dsp benchmark::benchmark PkgConfig::FFTW3)
# libsoxr, set to the pass band and stop band of our filter, is the anchor of the resampler when
# it is installed.
pkg_check_modules(SOXR QUIET IMPORTED_TARGET soxr)
if(SOXR_FOUND)
  target_link_libraries(bench_ai_dsp PRIVATE PkgConfig::SOXR)
  target_compile_definitions(bench_ai_dsp PRIVATE VESPERA_BENCH_SOXR)
endif()
