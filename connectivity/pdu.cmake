add_library(vespera_connectivity_pdu STATIC ${CMAKE_CURRENT_LIST_DIR}/pdu.cpp ${CMAKE_CURRENT_LIST_DIR}/pdu.h)
target_include_directories(vespera_connectivity_pdu PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(vespera_connectivity_pdu PUBLIC Qt5::Core)
