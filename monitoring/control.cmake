# Recording periods, channel names, recording-time texts, edition texts and the device-set rules:
# the widget-free logic behind the monitoring control slots of the main window.
add_library(vespera_monitoring STATIC
  controllog.cpp controllog.h
  recordingperiods.cpp recordingperiods.h
  stationnames.cpp stationnames.h
  recordingtimelabel.cpp recordingtimelabel.h
  edition.cpp edition.h
  usgset.cpp usgset.h)
target_include_directories(vespera_monitoring PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(vespera_monitoring PUBLIC Qt5::Core vespera_platform_ini vespera_platform_drives vespera_platform_usb)
