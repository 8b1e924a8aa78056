# Warnings for our own code only (third-party sources are compiled without them).
function(tarvo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
endfunction()

# tarvo_test(<executable> LABEL <unit|integration|e2e> [FIXTURES <names>] SOURCES ... LIBS ...)
# One executable per area; every GoogleTest case becomes its own ctest entry with the label, and
# with the ctest fixtures it requires (made by setup tests elsewhere) when FIXTURES is given.
include(GoogleTest)
function(tarvo_test name)
  cmake_parse_arguments(T "" "LABEL;FIXTURES" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  # Areas add their test files with target_sources(); start from an empty file so the target
  # exists before they do.
  set(empty "${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp")
  file(WRITE "${empty}" "")
  add_executable(${name} ${empty} ${T_SOURCES})
  tarvo_warnings(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  set(props LABELS ${T_LABEL})
  if(T_FIXTURES)
    list(APPEND props FIXTURES_REQUIRED ${T_FIXTURES})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${props} DISCOVERY_TIMEOUT 60)
endfunction()
