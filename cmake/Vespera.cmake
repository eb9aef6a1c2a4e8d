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

# vespera_add_test(NAME name SOURCES ... LIBS ... [SERVICES fixture...] [KEYRING] [TIMEOUT s] [LOCK name]
#                  [PARTS n])
# One QtTest executable, registered with CTest, run headless with private config and runtime folders.
# SERVICES names CTest fixtures from tests/services; KEYRING runs it in a private D-Bus session
# with an unlocked gnome-keyring. Tests with the same LOCK never run at the same time. PARTS
# registers the executable as n tests, name_part1 ... name_partn, that run side by side, each
# every n-th row (tests/app/testpart.h): for a long window test whose rows mostly wait.
function(vespera_add_test)
  cmake_parse_arguments(T "KEYRING" "NAME;TIMEOUT;LOCK;PARTS" "SOURCES;LIBS;SERVICES" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE Qt5::Test ${T_LIBS})
  target_compile_definitions(${T_NAME} PRIVATE
    VESPERA_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VESPERA_TEST_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  set(cmd $<TARGET_FILE:${T_NAME}>)
  if(T_KEYRING)
    set(cmd ${CMAKE_SOURCE_DIR}/tests/services/with-keyring ${cmd})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(env "QT_QPA_PLATFORM=offscreen;VESPERA_SERVICES_DIR=${CMAKE_BINARY_DIR}/services")
  if(T_PARTS)
    set(names)
    foreach(i RANGE 1 ${T_PARTS})
      add_test(NAME ${T_NAME}_part${i} COMMAND ${CMAKE_SOURCE_DIR}/tests/services/isolated ${cmd})
      set_tests_properties(${T_NAME}_part${i} PROPERTIES ENVIRONMENT "${env};VESPERA_TEST_PART=${i}/${T_PARTS}")
      list(APPEND names ${T_NAME}_part${i})
    endforeach()
  else()
    add_test(NAME ${T_NAME} COMMAND ${CMAKE_SOURCE_DIR}/tests/services/isolated ${cmd})
    set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${env}")
    set(names ${T_NAME})
  endif()
  vespera_test_timeout("${names}" ${T_TIMEOUT})
  if(T_SERVICES)
    set_tests_properties(${names} PROPERTIES FIXTURES_REQUIRED "${T_SERVICES}")
  endif()
  if(T_LOCK)
    set_tests_properties(${names} PROPERTIES RESOURCE_LOCK ${T_LOCK})
  endif()
endfunction()

# vespera_test_timeout(names seconds) sets CTest's time limit of tests made by vespera_add_test;
# their wrapper stops the test shortly before it, so that what it printed is still shown.
function(vespera_test_timeout names seconds)
  set_tests_properties(${names} PROPERTIES TIMEOUT ${seconds})
  foreach(name ${names})
    get_test_property(${name} ENVIRONMENT env)
    if(NOT env)
      set(env)
    endif()
    list(FILTER env EXCLUDE REGEX "^VESPERA_TEST_TIMEOUT=")
    list(APPEND env VESPERA_TEST_TIMEOUT=${seconds})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}")
  endforeach()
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

# Fuzzing (make fuzz): a clang build with VESPERA_FUZZ=ON instruments every library for
# libFuzzer and the sanitizers, so that a fuzzer that links them explores their code.
option(VESPERA_FUZZ "Instrument all code for the fuzz targets (clang only)" OFF)
set(VESPERA_FUZZ_SECONDS 60 CACHE STRING "Seconds each fuzz target runs")
if(VESPERA_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# vespera_add_fuzzer(NAME fuzz_x SOURCES ... [LIBS ...] [SEEDS folder...] [SEED_TOOL target] [ARGS ...])
# A libFuzzer target, built when the compiler is clang, and its CTest run (label "fuzz") of a
# fixed time, VESPERA_FUZZ_SECONDS (a cache variable, default 60). SEEDS are folders of inputs; SEED_TOOL is an
# executable that writes more of them into the folder it is given, run before the fuzzer.
# Every target named fuzz_* is built and run by make fuzz.
function(vespera_add_fuzzer)
  cmake_parse_arguments(F "" "NAME;SEED_TOOL" "SOURCES;LIBS;SEEDS;ARGS" ${ARGN})
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    return()
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  target_include_directories(${F_NAME} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${F_NAME} PRIVATE Qt5::Core ${F_LIBS})
  set(work ${CMAKE_BINARY_DIR}/fuzz/${F_NAME})
  set(seeds ${F_SEEDS})
  if(F_SEED_TOOL)
    set(generated ${CMAKE_BINARY_DIR}/fuzz-seeds/${F_NAME})
    add_dependencies(${F_NAME} ${F_SEED_TOOL})
    add_test(NAME seeds_${F_NAME} COMMAND sh -c "rm -rf \"$1\" && exec \"$0\" \"$1\""
             $<TARGET_FILE:${F_SEED_TOOL}> ${generated})
    set_tests_properties(seeds_${F_NAME} PROPERTIES FIXTURES_SETUP seeds_${F_NAME} LABELS fuzz TIMEOUT 300)
    list(APPEND seeds ${generated})
  endif()
  add_test(NAME ${F_NAME} COMMAND ${CMAKE_SOURCE_DIR}/tests/services/isolated
           ${CMAKE_SOURCE_DIR}/tools/fuzz-run $<TARGET_FILE:${F_NAME}> ${work} ${seeds})
  # Time enough for the fixed run plus start-up and the seeds on a machine under heavy load.
  math(EXPR limit "${VESPERA_FUZZ_SECONDS} * 2 + 600")
  list(JOIN F_ARGS " " args)
  set_tests_properties(${F_NAME} PROPERTIES LABELS fuzz TIMEOUT ${limit}
    ENVIRONMENT "VESPERA_FUZZ_SECONDS=${VESPERA_FUZZ_SECONDS};VESPERA_FUZZ_ARGS=${args}")
  if(F_SEED_TOOL)
    set_tests_properties(${F_NAME} PROPERTIES FIXTURES_REQUIRED seeds_${F_NAME})
  endif()
endfunction()
