add_library(vespera_monitoring_core STATIC
  monitoringlog.cpp monitoringlog.h
  myscheduler.cpp myscheduler.h
  suntimes.cpp suntimes.h)
target_include_directories(vespera_monitoring_core PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(vespera_monitoring_core PUBLIC Qt5::Core)
