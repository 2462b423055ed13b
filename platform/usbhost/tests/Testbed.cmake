# The tests of the Linux backends run on umockdev's fake machine (a sysfs tree, device nodes, uevents):
# each is its own program, which starts itself under umockdev's preload library (TestbedMain.cpp). Under
# the sanitizers the preload list starts with the sanitizer's runtime, which must come first.
pkg_check_modules(UMOCKDEV REQUIRED IMPORTED_TARGET umockdev-1.0)

function(vesk_add_testbed_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  vesk_add_test(${name} LABEL platform
    SOURCES ${T_SOURCES} ${PROJECT_SOURCE_DIR}/platform/usbhost/tests/TestbedMain.cpp
    LIBS ${T_LIBS} PkgConfig::UMOCKDEV)
  if(VESK_SANITIZE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                    OUTPUT_VARIABLE runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
    target_compile_definitions(${name} PRIVATE VESK_SANITIZER_RUNTIME="${runtime}")
  endif()
endfunction()
