# Start and end of the watchdog program, and the main window's heartbeat that it checks.
target_sources(vespera_app PRIVATE ${CMAKE_SOURCE_DIR}/watchdog/mainwindow_watchdog.cpp)
target_link_libraries(vespera_app PUBLIC vespera_platform_winsys)
