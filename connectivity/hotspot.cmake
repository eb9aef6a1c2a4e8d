# The Wi-Fi hotspot: the access point over the platform's Wi-Fi Direct classes (QtCore only), its
# signal bridge, the Wi-Fi tab, and the main window's hotspot control.
add_library(vespera_connectivity_hotspot STATIC
  ${CMAKE_CURRENT_LIST_DIR}/slothandler.cpp ${CMAKE_CURRENT_LIST_DIR}/slothandler.h
  ${CMAKE_CURRENT_LIST_DIR}/softapcontroller.cpp ${CMAKE_CURRENT_LIST_DIR}/softapcontroller.h
  ${CMAKE_CURRENT_LIST_DIR}/wlanexecuter.cpp ${CMAKE_CURRENT_LIST_DIR}/wlanexecuter.h)
target_include_directories(vespera_connectivity_hotspot PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(vespera_connectivity_hotspot PUBLIC Qt5::Core vespera_platform_wifidirect)

add_library(vespera_connectivity_wifitab STATIC ${CMAKE_CURRENT_LIST_DIR}/wifitabform.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wifitabform.h ${CMAKE_CURRENT_LIST_DIR}/wifitabform.ui)
target_include_directories(vespera_connectivity_wifitab PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(vespera_connectivity_wifitab PUBLIC Qt5::Widgets vespera_settings vespera_platform_network)

set_property(GLOBAL APPEND PROPERTY VESPERA_MAINWINDOW_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/mainwindow_hotspot.cpp)
set_property(GLOBAL APPEND PROPERTY VESPERA_MAINWINDOW_LIBS vespera_connectivity_hotspot
  vespera_connectivity_wifitab vespera_platform_network)
