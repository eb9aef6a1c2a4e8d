# USSD requests on a pool of their own over the platform's USSD session (QtCore only), the
# USSD console dialog, and the main window's USSD future watchers.
add_library(vespera_connectivity_ussd STATIC ${CMAKE_CURRENT_LIST_DIR}/ussdrequest.cpp ${CMAKE_CURRENT_LIST_DIR}/ussdrequest.h)
target_include_directories(vespera_connectivity_ussd PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(vespera_connectivity_ussd PUBLIC Qt5::Core vespera_platform_ussd)

add_library(vespera_connectivity_ussd_dialog STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ussdconsoledialog.cpp ${CMAKE_CURRENT_LIST_DIR}/ussdconsoledialog.h
  ${CMAKE_CURRENT_LIST_DIR}/ussdconsoledialog.ui)
target_include_directories(vespera_connectivity_ussd_dialog PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(vespera_connectivity_ussd_dialog PUBLIC
  Qt5::Widgets Qt5::Concurrent vespera_connectivity_console vespera_connectivity_ussd)

set_property(GLOBAL APPEND PROPERTY VESPERA_MAINWINDOW_SOURCES ${CMAKE_CURRENT_LIST_DIR}/mainwindow_ussd.cpp)
set_property(GLOBAL APPEND PROPERTY VESPERA_MAINWINDOW_LIBS vespera_connectivity_ussd vespera_connectivity_ussd_dialog)
