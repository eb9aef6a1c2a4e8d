# Construction and shut-down of the main window, its worker threads, pages and welcome panels.
target_link_libraries(vespera_app PUBLIC vespera_monitoring_core vespera_platform_drives vespera_platform_usb)
