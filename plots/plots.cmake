# One pass over a channel folder's recordings (QtCore only), which the plots and the
# spectrogram viewer's lists share.
add_library(vespera_plots_recordingfolder STATIC
  ${CMAKE_CURRENT_LIST_DIR}/recordingfolder.cpp ${CMAKE_CURRENT_LIST_DIR}/recordingfolder.h)
target_include_directories(vespera_plots_recordingfolder PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(vespera_plots_recordingfolder PUBLIC Qt5::Core PRIVATE vespera_platform_files)

# The plot tools, the plot frame with its export, and the activity, files-per-day, condition
# and reference-level plot forms.
add_library(vespera_plots STATIC
  ${CMAKE_CURRENT_LIST_DIR}/plottools.cpp ${CMAKE_CURRENT_LIST_DIR}/plottools.h
  ${CMAKE_CURRENT_LIST_DIR}/plotframe.cpp ${CMAKE_CURRENT_LIST_DIR}/plotframe.h
  ${CMAKE_CURRENT_LIST_DIR}/filesperdaydata.cpp ${CMAKE_CURRENT_LIST_DIR}/filesperdaydata.h
  ${CMAKE_CURRENT_LIST_DIR}/activitydata.cpp ${CMAKE_CURRENT_LIST_DIR}/activitydata.h
  ${CMAKE_CURRENT_LIST_DIR}/activitydots.cpp ${CMAKE_CURRENT_LIST_DIR}/activitydots.h
  ${CMAKE_CURRENT_LIST_DIR}/activityplotform.cpp ${CMAKE_CURRENT_LIST_DIR}/activityplotform.h
  ${CMAKE_CURRENT_LIST_DIR}/filesbarchartplotform.cpp ${CMAKE_CURRENT_LIST_DIR}/filesbarchartplotform.h
  ${CMAKE_CURRENT_LIST_DIR}/conditionplotforms.cpp ${CMAKE_CURRENT_LIST_DIR}/conditionplotforms.h
  ${CMAKE_CURRENT_LIST_DIR}/referenceplotform.cpp ${CMAKE_CURRENT_LIST_DIR}/referenceplotform.h)
target_include_directories(vespera_plots PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(vespera_plots PUBLIC Qt5::Widgets Qt5::Svg Qt5::PrintSupport PkgConfig::QWT Qt5::Concurrent
  vespera_settings vespera_monitoring_core vespera_platform_files vespera_plots_recordingfolder)
set_target_properties(vespera_plots PROPERTIES AUTOMOC ON)

# The main window's plot pages.
set_property(GLOBAL APPEND PROPERTY VESPERA_MAINWINDOW_SOURCES ${CMAKE_CURRENT_LIST_DIR}/mainwindow_plots.cpp)
set_property(GLOBAL APPEND PROPERTY VESPERA_MAINWINDOW_LIBS vespera_plots)
