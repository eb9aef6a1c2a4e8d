# The plot tools and frame, the activity plot and the history plots, rendered off-screen.
vespera_add_test(NAME test_plottools SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_plottools.cpp LIBS vespera_plots TIMEOUT 120)
vespera_add_test(NAME test_activityplot SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_activityplot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plotfixtures.h LIBS vespera_plots TIMEOUT 180)
vespera_add_test(NAME test_historyplots SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_historyplots.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plotfixtures.h LIBS vespera_plots TIMEOUT 120)
foreach(t test_plottools test_activityplot test_historyplots)
  target_include_directories(${t} PRIVATE ${CMAKE_SOURCE_DIR})
endforeach()
vespera_add_test(NAME test_mainwindow_plots SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_mainwindow_plots.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plotfixtures.h LIBS vespera_app TIMEOUT 180)
target_include_directories(test_mainwindow_plots PRIVATE ${CMAKE_SOURCE_DIR})
# It holds the GUI thread to 100 ms stalls: run alone, not beside a full machine of other tests.
set_tests_properties(test_mainwindow_plots PROPERTIES RUN_SERIAL TRUE)
# The spectrogram tab is looked at on a station whose recorder stand-in records.
add_dependencies(test_mainwindow_plots recorder_defaults rec_usgh)
# Which files are recordings, the same for every counter, and exact counts.
vespera_add_test(NAME test_recordingfolder SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_recordingfolder.cpp
  LIBS vespera_plots vespera_plots_spectrogram vespera_bookkeeping TIMEOUT 60)
