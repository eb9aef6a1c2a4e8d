# System functions: INI files, processes, installed programs, drives, network adapters,
# USB scan, reboot, waiting and screenshots.
target_link_libraries(vespera_app PUBLIC
  vespera_platform_ini vespera_platform_drives vespera_platform_winsys vespera_platform_network
  vespera_platform_usb vespera_platform_system)
