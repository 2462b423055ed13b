# Helpers shared by every module.

# vesk_add_program(NAME SOURCES ... LIBS ...): a program of the install tree's bin directory.
function(vesk_add_program name)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  set_target_properties(${name} PROPERTIES BUILD_RPATH "\$ORIGIN/../dll")
endfunction()

# vesk_add_test(NAME LABEL module SOURCES ... LIBS ...): one GoogleTest binary, kept out of the install
# tree, each of its cases registered with CTest under the module's label.
function(vesk_add_test name)
  cmake_parse_arguments(T "" "LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  # Test files are mostly GoogleTest templates, which cost far more to optimise (and to instrument for
  # the sanitizers) than to run: they are compiled without optimisation, while the code under test keeps
  # the build's own in its libraries.
  target_compile_options(${name} PRIVATE -O0)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock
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
