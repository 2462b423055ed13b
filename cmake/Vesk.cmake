# Helpers shared by every module.

# Test files are mostly GoogleTest templates, which cost far more to optimise (and to instrument for the
# sanitizers) than to run: they are compiled without optimisation, while the code under test keeps the
# build's own in its libraries.
set(VESK_TEST_COMPILE_OPTIONS -O0)

# Every test file starts with GoogleTest and GoogleMock, which take longer to parse than most tests take
# to compile: they are parsed once, into a precompiled header that every test binary reuses. The header
# is made by a target compiled exactly as the tests are (an executable, so that it has their flags).
add_executable(vesk_test_pch ${CMAKE_CURRENT_LIST_DIR}/TestPch.cpp)
target_compile_options(vesk_test_pch PRIVATE ${VESK_TEST_COMPILE_OPTIONS})
target_link_libraries(vesk_test_pch PRIVATE GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
target_precompile_headers(vesk_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h> <atomic> <chrono> <cstdint>
                          <filesystem> <functional> <map> <memory> <mutex> <optional> <string>
                          <string_view> <thread> <vector>)
set_target_properties(vesk_test_pch PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)

# vesk_add_program(NAME SOURCES ... LIBS ...): a program of the install tree's bin directory.
function(vesk_add_program name)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  set_target_properties(${name} PROPERTIES BUILD_RPATH "\$ORIGIN/../dll")
endfunction()

# vesk_add_test(NAME LABEL module SOURCES ... LIBS ...): one GoogleTest binary, kept out of the install
# tree, each of its cases registered with CTest under the module's label. Every test links the test
# drivers (kivplattest: the manual clock, the dialog driver, ...).
function(vesk_add_test name)
  cmake_parse_arguments(T "" "LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_compile_options(${name} PRIVATE ${VESK_TEST_COMPILE_OPTIONS} -Winvalid-pch)
  target_precompile_headers(${name} REUSE_FROM vesk_test_pch)
  target_link_libraries(${name} PRIVATE ${T_LIBS} kivplattest GTest::gtest GTest::gtest_main GTest::gmock
                                          Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "${T_LABEL}" TIMEOUT 120)
endfunction()

# vesk_add_test_helper(NAME SOURCES ... LIBS ...): a small program that tests start as a second
# process; it lives beside the test binaries.
function(vesk_add_test_helper name)
  cmake_parse_arguments(H "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${H_SOURCES})
  target_link_libraries(${name} PRIVATE ${H_LIBS} Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
endfunction()

# vesk_tree_targets(OUT): every target the project's CMakeLists files made, folder by folder.
function(vesk_tree_targets out)
  set(all)
  set(dirs ${PROJECT_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND all ${targets})
  endwhile()
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# vesk_add_stage_target(NAME): a target that builds every program and library of the install tree
# (bin/ and dll/): each executable, shared library and module of the project whose output stays in the
# stage. Tests, test helpers, benchmarks and test plug-ins write elsewhere and are left out. Data files
# are staged when the project is configured. Call it last, once every target exists.
function(vesk_add_stage_target name)
  set(staged)
  vesk_tree_targets(targets)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      get_target_property(out ${target} RUNTIME_OUTPUT_DIRECTORY)
    elseif(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
      get_target_property(out ${target} LIBRARY_OUTPUT_DIRECTORY)
    else()
      continue()
    endif()
    string(FIND "${out}/" "${VESK_STAGE}/" at)
    if(at EQUAL 0)
      list(APPEND staged ${target})
    endif()
  endforeach()
  add_custom_target(${name})
  add_dependencies(${name} ${staged})
endfunction()
