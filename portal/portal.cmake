# Portal link: the portal workers (QtCore and QtSql, their own thread), the local data they
# mirror, the command words, the scheduling, and the portal tab.
add_library(vespera_portal STATIC
  ${CMAKE_CURRENT_LIST_DIR}/roostrecord.cpp ${CMAKE_CURRENT_LIST_DIR}/roostrecord.h
  ${CMAKE_CURRENT_LIST_DIR}/portalsync.cpp ${CMAKE_CURRENT_LIST_DIR}/portalsync.h
  ${CMAKE_CURRENT_LIST_DIR}/refusedlines.cpp ${CMAKE_CURRENT_LIST_DIR}/refusedlines.h
  ${CMAKE_CURRENT_LIST_DIR}/roostthread.cpp ${CMAKE_CURRENT_LIST_DIR}/roostthread.h
  ${CMAKE_CURRENT_LIST_DIR}/roostcommand.cpp ${CMAKE_CURRENT_LIST_DIR}/roostcommand.h
  ${CMAKE_CURRENT_LIST_DIR}/roostschedule.cpp ${CMAKE_CURRENT_LIST_DIR}/roostschedule.h)
target_include_directories(vespera_portal PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(vespera_portal PUBLIC Qt5::Core Qt5::Sql Qt5::Network vespera_settings
  vespera_platform_drives vespera_platform_network vespera_platform_files PRIVATE vespera_outsidetext)

add_library(vespera_portal_forms STATIC
  ${CMAKE_CURRENT_LIST_DIR}/roosttabform.cpp ${CMAKE_CURRENT_LIST_DIR}/roosttabform.h
  ${CMAKE_CURRENT_LIST_DIR}/roosttabform.ui)
target_include_directories(vespera_portal_forms PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(vespera_portal_forms PUBLIC Qt5::Widgets vespera_settings)

# The main window's portal slots.
set_property(GLOBAL APPEND PROPERTY VESPERA_MAINWINDOW_SOURCES ${CMAKE_CURRENT_LIST_DIR}/mainwindow_portal.cpp)
set_property(GLOBAL APPEND PROPERTY VESPERA_MAINWINDOW_LIBS vespera_portal vespera_portal_forms)
