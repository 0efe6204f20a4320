# Helpers for the test folders.
find_package(GTest REQUIRED)

# quorvix_gtest(<name> SOURCES ... [LIBS ...] [LABELS ...])
# A GoogleTest executable registered with ctest. Tests link the shared library unless
# LIBS names quorvix_internal (white-box tests of hidden code).
function(quorvix_gtest name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
endfunction()
