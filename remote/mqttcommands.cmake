# The MQTT command language (QtCore only, fuzzed) and the main window's command interpreter.
add_library(vespera_remote_commands STATIC ${CMAKE_CURRENT_LIST_DIR}/mqttcommands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mqttcommands.h)
target_include_directories(vespera_remote_commands PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(vespera_remote_commands PUBLIC Qt5::Core vespera_monitoring)

set_property(GLOBAL APPEND PROPERTY VESPERA_MAINWINDOW_SOURCES ${CMAKE_CURRENT_LIST_DIR}/mainwindow_mqttcommands.cpp)
set_property(GLOBAL APPEND PROPERTY VESPERA_MAINWINDOW_LIBS vespera_remote_commands)
