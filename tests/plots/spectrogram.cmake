vespera_add_test(NAME test_spectrogram_worker SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_spectrogram_worker.cpp
  LIBS vespera_plots_spectroworker TIMEOUT 120)
vespera_add_test(NAME test_spectrogram_viewer SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_spectrogram_viewer.cpp
  LIBS vespera_plots_spectrogram vespera_sim_audio vespera_wav vespera_platform_files TIMEOUT 180)
