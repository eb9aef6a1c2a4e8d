# The post-processing worker AiDetectorThread and the species decision.
add_library(vespera_ai_detector STATIC
  ${CMAKE_CURRENT_LIST_DIR}/aibatcall.h
  ${CMAKE_CURRENT_LIST_DIR}/aidetectorthread.cpp ${CMAKE_CURRENT_LIST_DIR}/aidetectorthread.h
  ${CMAKE_CURRENT_LIST_DIR}/speciesdecision.cpp ${CMAKE_CURRENT_LIST_DIR}/speciesdecision.h)
target_include_directories(vespera_ai_detector PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(vespera_ai_detector PUBLIC Qt5::Core vespera_ai_dsp vespera_ai_model
  PRIVATE vespera_outsidetext vespera_wav vespera_settings vespera_platform_ini vespera_platform_drives vespera_bookkeeping)
