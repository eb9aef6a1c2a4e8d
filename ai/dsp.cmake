# Signal chain of the AI detector: spectrogram matrix, resampler, detector spectrogram,
# smoothing and picking, likelihood-ratio test.
add_library(vespera_ai_dsp STATIC
  ${CMAKE_CURRENT_LIST_DIR}/detectorchain.cpp ${CMAKE_CURRENT_LIST_DIR}/detectorchain.h
  ${CMAKE_CURRENT_LIST_DIR}/bulkallocator.h
  ${CMAKE_CURRENT_LIST_DIR}/detectorspectrogram.cpp ${CMAKE_CURRENT_LIST_DIR}/detectorspectrogram.h
  ${CMAKE_CURRENT_LIST_DIR}/dsplogging.cpp ${CMAKE_CURRENT_LIST_DIR}/dsplogging.h
  ${CMAKE_CURRENT_LIST_DIR}/logpower.cpp ${CMAKE_CURRENT_LIST_DIR}/logpower.h
  ${CMAKE_CURRENT_LIST_DIR}/ratiotest.cpp ${CMAKE_CURRENT_LIST_DIR}/ratiotest.h
  ${CMAKE_CURRENT_LIST_DIR}/resampler.cpp ${CMAKE_CURRENT_LIST_DIR}/resampler.h
  ${CMAKE_CURRENT_LIST_DIR}/signalfilters.cpp ${CMAKE_CURRENT_LIST_DIR}/signalfilters.h
  ${CMAKE_CURRENT_LIST_DIR}/spectroimage.cpp ${CMAKE_CURRENT_LIST_DIR}/spectroimage.h)
target_include_directories(vespera_ai_dsp PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(vespera_ai_dsp PUBLIC Qt5::Core vespera_platform_fft PRIVATE NLopt::nlopt_cxx Boost::headers vespera_wav)
# Compile flags only, never link flags: the vector logarithm, without the process-wide
# flush-to-zero start-up code that -ffast-math brings when it links.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/logpower.cpp PROPERTIES COMPILE_OPTIONS "-O3;-ffast-math")
# The chain's per-row loops (column sums, denoising) vectorise at -O3; without fast-math every value
# rounds as the plain loops round it.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/detectorchain.cpp PROPERTIES COMPILE_OPTIONS "-O3")
