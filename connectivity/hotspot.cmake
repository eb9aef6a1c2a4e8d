# The Wi-Fi hotspot: the access point over the platform's Wi-Fi Direct classes (QtCore only), its
# signal bridge, the Wi-Fi tab, and the main window's hotspot control.
# The signal bridge SlotHandler is shared with the modem: where the modem's library is built, it
# holds the bridge and the hotspot links it; until then the bridge is compiled here.
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/modem.cmake)
  set(_hotspot_bridge_sources)
  set(_hotspot_bridge_lib vespera_connectivity_modem)
else()
  set(_hotspot_bridge_sources ${CMAKE_CURRENT_LIST_DIR}/slothandler.cpp ${CMAKE_CURRENT_LIST_DIR}/slothandler.h)
  set(_hotspot_bridge_lib)
endif()
add_library(vespera_connectivity_hotspot STATIC ${_hotspot_bridge_sources}
  ${CMAKE_CURRENT_LIST_DIR}/softapcontroller.cpp ${CMAKE_CURRENT_LIST_DIR}/softapcontroller.h
  ${CMAKE_CURRENT_LIST_DIR}/wlanexecuter.cpp ${CMAKE_CURRENT_LIST_DIR}/wlanexecuter.h)
target_include_directories(vespera_connectivity_hotspot PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(vespera_connectivity_hotspot PUBLIC Qt5::Core vespera_platform_wifidirect ${_hotspot_bridge_lib})

add_library(vespera_connectivity_wifitab STATIC ${CMAKE_CURRENT_LIST_DIR}/wifitabform.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wifitabform.h ${CMAKE_CURRENT_LIST_DIR}/wifitabform.ui)
target_include_directories(vespera_connectivity_wifitab PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(vespera_connectivity_wifitab PUBLIC Qt5::Widgets vespera_settings vespera_platform_network)

set_property(GLOBAL APPEND PROPERTY VESPERA_MAINWINDOW_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/mainwindow_hotspot.cpp)
set_property(GLOBAL APPEND PROPERTY VESPERA_MAINWINDOW_LIBS vespera_connectivity_hotspot
  vespera_connectivity_wifitab vespera_platform_network)
