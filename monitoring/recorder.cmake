# The recorder's configuration files, their defaults, the settings the form shows of them and
# the recorder's start, supervision and restarts: QtCore logic behind the main window's slots.
add_library(vespera_monitoring_recorder STATIC
  ${CMAKE_CURRENT_LIST_DIR}/inibatch.cpp ${CMAKE_CURRENT_LIST_DIR}/inibatch.h
  ${CMAKE_CURRENT_LIST_DIR}/recorderconfig.cpp ${CMAKE_CURRENT_LIST_DIR}/recorderconfig.h
  ${CMAKE_CURRENT_LIST_DIR}/recordersettings.cpp ${CMAKE_CURRENT_LIST_DIR}/recordersettings.h
  ${CMAKE_CURRENT_LIST_DIR}/recorderchecks.cpp ${CMAKE_CURRENT_LIST_DIR}/recorderchecks.h
  ${CMAKE_CURRENT_LIST_DIR}/recordercontrol.cpp ${CMAKE_CURRENT_LIST_DIR}/recordercontrol.h)
target_include_directories(vespera_monitoring_recorder PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(vespera_monitoring_recorder PUBLIC Qt5::Core vespera_monitoring
  vespera_platform_ini vespera_platform_drives vespera_platform_system vespera_platform_dde
  vespera_platform_winsys vespera_outsidetext)

# The ten default configurations ship beside the program.
add_executable(make_recorder_defaults ${CMAKE_CURRENT_LIST_DIR}/make_recorder_defaults.cpp)
target_link_libraries(make_recorder_defaults PRIVATE vespera_monitoring_recorder)
set(recorder_default_files)
foreach(variant "" "bird")
  foreach(i RANGE 4)
    list(APPEND recorder_default_files ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/defaultrecorderconfig${variant}${i}.ini)
  endforeach()
endforeach()
add_custom_command(OUTPUT ${recorder_default_files}
  COMMAND make_recorder_defaults ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
  DEPENDS make_recorder_defaults
  COMMENT "Writing the default recorder configurations")
add_custom_target(recorder_defaults ALL DEPENDS ${recorder_default_files})

# The main window's slots of this part.
set_property(GLOBAL APPEND PROPERTY VESPERA_MAINWINDOW_SOURCES ${CMAKE_CURRENT_LIST_DIR}/mainwindow_recorder.cpp)
set_property(GLOBAL APPEND PROPERTY VESPERA_MAINWINDOW_LIBS vespera_monitoring_recorder)
