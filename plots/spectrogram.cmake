# The spectrogram viewer: its worker (QtCore only), its folder loaders, its form and the
# zoomer and picker only it uses.
add_library(vespera_plots_spectroworker STATIC
  ${CMAKE_CURRENT_LIST_DIR}/calcspectrogramthread.cpp ${CMAKE_CURRENT_LIST_DIR}/calcspectrogramthread.h
  ${CMAKE_CURRENT_LIST_DIR}/spectrogramlogging.cpp ${CMAKE_CURRENT_LIST_DIR}/spectrogramlogging.h)
target_include_directories(vespera_plots_spectroworker PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(vespera_plots_spectroworker PUBLIC Qt5::Core PRIVATE vespera_ai_dsp vespera_platform_fft vespera_wav)

add_library(vespera_plots_spectrogram STATIC
  ${CMAKE_CURRENT_LIST_DIR}/inserttreewidgetthread.cpp ${CMAKE_CURRENT_LIST_DIR}/inserttreewidgetthread.h
  ${CMAKE_CURRENT_LIST_DIR}/plotlayoutalign.cpp ${CMAKE_CURRENT_LIST_DIR}/plotlayoutalign.h
  ${CMAKE_CURRENT_LIST_DIR}/spectrogramplotform.cpp ${CMAKE_CURRENT_LIST_DIR}/spectrogramplotform.h
  ${CMAKE_CURRENT_LIST_DIR}/spectrogramplotform.ui
  ${CMAKE_CURRENT_LIST_DIR}/spectrogramtools.cpp ${CMAKE_CURRENT_LIST_DIR}/spectrogramtools.h)
target_include_directories(vespera_plots_spectrogram PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(vespera_plots_spectrogram PUBLIC Qt5::Widgets PkgConfig::QWT vespera_plots_spectroworker
  PRIVATE vespera_wav vespera_platform_files vespera_platform_openfiles vespera_plots_recordingfolder)
# Qwt's layout header needs the QFlags constructor from 0 that the project's deprecation level removes.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/plotlayoutalign.cpp PROPERTIES
  COMPILE_OPTIONS -UQT_DISABLE_DEPRECATED_BEFORE)

set_property(GLOBAL APPEND PROPERTY VESPERA_MAINWINDOW_LIBS vespera_plots_spectrogram)
