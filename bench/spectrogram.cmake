# Opening and drawing a long recording in the spectrogram viewer, next to a plain read and FFTW
# spectrogram of the same file.
add_executable(bench_spectrogram ${CMAKE_CURRENT_LIST_DIR}/bench_spectrogram.cpp)
target_link_libraries(bench_spectrogram PRIVATE vespera_plots_spectrogram vespera_sim_audio benchmark::benchmark
  PkgConfig::FFTW3 PkgConfig::QWT)
