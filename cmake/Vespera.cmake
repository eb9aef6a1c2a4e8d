# Adds every direct subfolder of DIR that has a CMakeLists.txt, in name order.
function(vespera_add_subdirectories dir)
  file(GLOB children RELATIVE ${dir} ${dir}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${dir}/${child} AND EXISTS ${dir}/${child}/CMakeLists.txt)
      add_subdirectory(${dir}/${child})
    endif()
  endforeach()
endfunction()

# vespera_add_test(NAME name SOURCES ... LIBS ... [SERVICES fixture...] [KEYRING] [TIMEOUT s])
# One QtTest executable, registered with CTest, run headless with private config and runtime folders.
# SERVICES names CTest fixtures from tests/services; KEYRING runs it in a private D-Bus session
# with an unlocked gnome-keyring.
function(vespera_add_test)
  cmake_parse_arguments(T "KEYRING" "NAME;TIMEOUT" "SOURCES;LIBS;SERVICES" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE Qt5::Test ${T_LIBS})
  target_compile_definitions(${T_NAME} PRIVATE
    VESPERA_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VESPERA_TEST_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  set(cmd $<TARGET_FILE:${T_NAME}>)
  if(T_KEYRING)
    set(cmd ${CMAKE_SOURCE_DIR}/tests/services/with-keyring ${cmd})
  endif()
  add_test(NAME ${T_NAME} COMMAND ${CMAKE_SOURCE_DIR}/tests/services/isolated ${cmd})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;VESPERA_SERVICES_DIR=${CMAKE_BINARY_DIR}/services")
  if(T_SERVICES)
    set_tests_properties(${T_NAME} PROPERTIES FIXTURES_REQUIRED "${T_SERVICES}")
  endif()
endfunction()

# vespera_add_service(NAME name) registers tests/services/<name> start and stop as a CTest fixture.
# The start script writes its connection facts (port, socket, folder) into
# $VESPERA_SERVICES_DIR/<name>.env, which the tests read.
function(vespera_add_service name)
  add_test(NAME service_${name}_start COMMAND ${CMAKE_SOURCE_DIR}/tests/services/${name} start)
  add_test(NAME service_${name}_stop COMMAND ${CMAKE_SOURCE_DIR}/tests/services/${name} stop)
  set_tests_properties(service_${name}_start PROPERTIES FIXTURES_SETUP ${name}
    ENVIRONMENT "VESPERA_SERVICES_DIR=${CMAKE_BINARY_DIR}/services" TIMEOUT 60)
  set_tests_properties(service_${name}_stop PROPERTIES FIXTURES_CLEANUP ${name}
    ENVIRONMENT "VESPERA_SERVICES_DIR=${CMAKE_BINARY_DIR}/services" TIMEOUT 60)
endfunction()

# Includes every *.cmake fragment of the calling folder, in name order. Folders that several
# areas share (ai/, app/, tests/ai/...) keep one fragment per area, so areas never edit one file.
macro(vespera_include_fragments)
  file(GLOB _fragments ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  list(SORT _fragments)
  foreach(_fragment ${_fragments})
    include(${_fragment})
  endforeach()
endmacro()
