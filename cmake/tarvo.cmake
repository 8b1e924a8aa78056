# Warnings for our own code only (third-party sources are compiled without them).
function(tarvo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
endfunction()

# tarvo_test(<executable> LABEL <unit|integration|e2e> [FIXTURES <names>] SOURCES ... LIBS ...)
# One executable per area; every GoogleTest case becomes its own ctest entry with the label, and
# with the ctest fixtures it requires (made by setup tests elsewhere) when FIXTURES is given.
include(GoogleTest)

# The headers nearly every test includes (GoogleTest and GoogleMock above all, several seconds a
# file), compiled once into a header every test executable reuses. A test whose flags differ
# from these is still compiled right: the compiler then reads the headers themselves.
option(TARVO_TEST_PCH "share one precompiled header among the test executables" ON)
if(TARVO_TEST_PCH)
  set(pch_source "${CMAKE_BINARY_DIR}/tarvo_test_pch.cpp")
  file(WRITE "${pch_source}" "")
  add_library(tarvo_test_pch STATIC "${pch_source}")
  target_link_libraries(tarvo_test_pch PRIVATE GTest::gmock GTest::gtest fmt::fmt
                        nlohmann_json::nlohmann_json Threads::Threads)
  target_compile_options(tarvo_test_pch PRIVATE -pthread -O0 -Wall -Wextra
                         -Wno-missing-field-initializers)
  target_precompile_headers(tarvo_test_pch PRIVATE
    <gmock/gmock.h> <gtest/gtest.h> <fmt/format.h> <nlohmann/json.hpp>
    <algorithm> <atomic> <chrono> <filesystem> <fstream> <functional> <map> <memory> <mutex>
    <optional> <set> <string> <string_view> <thread> <vector>)
endif()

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
  tarvo_beside()
  tarvo_warnings(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main fmt::fmt)
  # The tests' own code is compiled without optimisation: what they test is built optimised in
  # its library, and a test file costs half the time to compile, with full debugging kept.
  target_compile_options(${name} PRIVATE -O0)
  if(TARVO_TEST_PCH)
    # The header was made with threads on; a test built without them would read it all anew.
    target_compile_options(${name} PRIVATE -pthread)
    target_precompile_headers(${name} REUSE_FROM tarvo_test_pch)
  endif()
  set(props LABELS ${T_LABEL})
  if(T_FIXTURES)
    list(APPEND props FIXTURES_REQUIRED ${T_FIXTURES})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${props} DISCOVERY_TIMEOUT 60)
endfunction()
