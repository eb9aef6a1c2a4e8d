# Settings store, migration of the old settings file, credential store, periodic routine and the
# status-corner rule: QtCore code (plus QtKeychain), testable without the main window.
file(GLOB settings_sources CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/settings/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/settings/*.h)
add_library(vespera_settings STATIC ${settings_sources})
target_include_directories(vespera_settings PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(vespera_settings PUBLIC Qt5::Core Qt5::DBus Qt5Keychain::Qt5Keychain vespera_platform_files
  PRIVATE vespera_outsidetext)

target_link_libraries(vespera_app PUBLIC vespera_settings Qt5::SerialPort)
