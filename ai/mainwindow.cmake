# The post-processing page, the species dialog and the main window's side of the AI detector.
add_library(vespera_ai_forms STATIC
  ${CMAKE_CURRENT_LIST_DIR}/postprocessform.cpp ${CMAKE_CURRENT_LIST_DIR}/postprocessform.h
  ${CMAKE_CURRENT_LIST_DIR}/postprocessform.ui
  ${CMAKE_CURRENT_LIST_DIR}/speciesdialog.cpp ${CMAKE_CURRENT_LIST_DIR}/speciesdialog.h
  ${CMAKE_CURRENT_LIST_DIR}/speciesdialog.ui)
target_include_directories(vespera_ai_forms PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(vespera_ai_forms PUBLIC Qt5::Widgets vespera_ai_detector vespera_settings)

set_property(GLOBAL APPEND PROPERTY VESPERA_MAINWINDOW_SOURCES ${CMAKE_CURRENT_LIST_DIR}/mainwindow_ai.cpp)
set_property(GLOBAL APPEND PROPERTY VESPERA_MAINWINDOW_LIBS vespera_ai_forms)
