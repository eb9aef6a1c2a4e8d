# The command console widget (sensor tab, USSD console).
add_library(vespera_connectivity_console STATIC ${CMAKE_CURRENT_LIST_DIR}/qconsole.cpp ${CMAKE_CURRENT_LIST_DIR}/qconsole.h)
target_include_directories(vespera_connectivity_console PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(vespera_connectivity_console PUBLIC Qt5::Widgets)
