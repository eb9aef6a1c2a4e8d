# Recording periods, channel names, recording-time texts, edition texts and the device-set rules:
# the widget-free logic behind the monitoring control slots of the main window.
add_library(vespera_monitoring STATIC
  controllog.cpp controllog.h
  recordingperiods.cpp recordingperiods.h
  stationnames.cpp stationnames.h
  recordingtimelabel.cpp recordingtimelabel.h
  edition.cpp edition.h
  usgset.cpp usgset.h
  configpaths.cpp configpaths.h
  timeinfo.cpp timeinfo.h)
target_include_directories(vespera_monitoring PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(vespera_monitoring PUBLIC Qt5::Core vespera_platform_ini vespera_platform_drives vespera_platform_usb
  vespera_platform_station)

# The main window's monitoring-control slots.
set_property(GLOBAL APPEND PROPERTY VESPERA_MAINWINDOW_SOURCES ${CMAKE_CURRENT_LIST_DIR}/mainwindow_monitoring.cpp)
set_property(GLOBAL APPEND PROPERTY VESPERA_MAINWINDOW_LIBS vespera_monitoring vespera_monitoring_core)
