# The modem: SMS sending, the data connection, the modem's event sink and signal bridge, and the
# value tables of the modem view.
add_library(vespera_connectivity_modem STATIC
  ${CMAKE_CURRENT_LIST_DIR}/slothandler.cpp ${CMAKE_CURRENT_LIST_DIR}/slothandler.h
  ${CMAKE_CURRENT_LIST_DIR}/modemstate.cpp ${CMAKE_CURRENT_LIST_DIR}/modemstate.h
  ${CMAKE_CURRENT_LIST_DIR}/sendsms.cpp ${CMAKE_CURRENT_LIST_DIR}/sendsms.h
  ${CMAKE_CURRENT_LIST_DIR}/wwan.cpp ${CMAKE_CURRENT_LIST_DIR}/wwan.h
  ${CMAKE_CURRENT_LIST_DIR}/connectionseventsink.cpp ${CMAKE_CURRENT_LIST_DIR}/connectionseventsink.h
  ${CMAKE_CURRENT_LIST_DIR}/recognizesmscommand.cpp)
target_include_directories(vespera_connectivity_modem PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(vespera_connectivity_modem PUBLIC Qt5::Core vespera_connectivity_pdu vespera_platform_mbn
  PRIVATE vespera_outsidetext)
set_target_properties(vespera_connectivity_modem PROPERTIES AUTOMOC ON)

# The SMS and cellular tabs.
add_library(vespera_connectivity_forms STATIC
  ${CMAKE_CURRENT_LIST_DIR}/cellularstates.h
  ${CMAKE_CURRENT_LIST_DIR}/smstabform.cpp ${CMAKE_CURRENT_LIST_DIR}/smstabform.h
  ${CMAKE_CURRENT_LIST_DIR}/cellulartabform.cpp ${CMAKE_CURRENT_LIST_DIR}/cellulartabform.h)
target_include_directories(vespera_connectivity_forms PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(vespera_connectivity_forms PUBLIC
  Qt5::Widgets Qt5::Concurrent vespera_settings vespera_connectivity_ussd vespera_connectivity_ussd_dialog vespera_platform_system
  vespera_elidedlabel)
set_target_properties(vespera_connectivity_forms PROPERTIES AUTOMOC ON)

# The main window's modem, SMS and cellular slots.
set_property(GLOBAL APPEND PROPERTY VESPERA_MAINWINDOW_SOURCES ${CMAKE_CURRENT_LIST_DIR}/mainwindow_modem.cpp)
set_property(GLOBAL APPEND PROPERTY VESPERA_MAINWINDOW_LIBS vespera_connectivity_modem vespera_connectivity_forms)
