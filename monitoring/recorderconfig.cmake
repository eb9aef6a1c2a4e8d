# The recorder's configuration file set and its factory defaults.
add_library(vespera_monitoring_recorderconfig STATIC
  recorderconfigset.cpp recorderconfigset.h
  recorderdefaults.cpp recorderdefaults.h
  recorderreload.cpp recorderreload.h)
target_include_directories(vespera_monitoring_recorderconfig PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(vespera_monitoring_recorderconfig PUBLIC Qt5::Core vespera_platform_ini)

add_executable(make_recorder_defaults make_recorder_defaults.cpp)
target_link_libraries(make_recorder_defaults PRIVATE vespera_monitoring_recorderconfig)
# The defaults ship beside the program.
add_custom_command(OUTPUT ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/defaultrecorderconfig0.ini
  COMMAND make_recorder_defaults ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
  DEPENDS make_recorder_defaults
  COMMENT "Writing the recorder's default configurations")
add_custom_target(recorder_defaults ALL DEPENDS ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/defaultrecorderconfig0.ini)
