# The SMS command language (QtCore only, fuzzed) and the main window's SMS command executor.
add_library(vespera_remote_smscommands STATIC ${CMAKE_CURRENT_LIST_DIR}/smscommands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/smscommands.h)
target_include_directories(vespera_remote_smscommands PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(vespera_remote_smscommands PUBLIC Qt5::Core)

set_property(GLOBAL APPEND PROPERTY VESPERA_MAINWINDOW_SOURCES ${CMAKE_CURRENT_LIST_DIR}/mainwindow_smscommands.cpp)
set_property(GLOBAL APPEND PROPERTY VESPERA_MAINWINDOW_LIBS vespera_remote_smscommands)
