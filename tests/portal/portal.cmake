add_library(vespera_portal_testtools STATIC ${CMAKE_CURRENT_LIST_DIR}/portaltesttools.cpp
  ${CMAKE_CURRENT_LIST_DIR}/portaltesttools.h)
target_link_libraries(vespera_portal_testtools PUBLIC Qt5::Core Qt5::Network Qt5::Sql vespera_settings)

vespera_add_test(NAME test_roostthread SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_roostthread.cpp
  LIBS vespera_portal vespera_portal_testtools SERVICES mariadb TIMEOUT 240)

vespera_add_test(NAME test_roostschedule SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_roostschedule.cpp
  LIBS vespera_portal)

vespera_add_test(NAME test_mainwindow_portal SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_mainwindow_portal.cpp
  LIBS vespera_app vespera_portal_testtools SERVICES mariadb TIMEOUT 300)
add_dependencies(test_mainwindow_portal recorder_defaults rec_usgh)
