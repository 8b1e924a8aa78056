# Writes the build information source: the project's version and, when the sources are a git
# checkout, their description and revision. Runs at every build and rewrites the file only when
# its text changes, so an unchanged checkout relinks nothing. Only reading git commands run here
# (no index refresh, no optional locks).
#   cmake -DSOURCE_DIR=... -DVERSION=... -DOUT=... -P build_info.cmake
set(describe "")
set(revision "")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND "${GIT_EXECUTABLE}" --no-optional-locks rev-parse HEAD
                  WORKING_DIRECTORY "${SOURCE_DIR}" RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(rc EQUAL 0 AND out MATCHES "^[0-9a-f]+$")
    set(revision "${out}")
    execute_process(COMMAND "${GIT_EXECUTABLE}" --no-optional-locks describe --always
                    WORKING_DIRECTORY "${SOURCE_DIR}" OUTPUT_VARIABLE describe
                    ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND "${GIT_EXECUTABLE}" --no-optional-locks status --porcelain
                            --untracked-files=no
                    WORKING_DIRECTORY "${SOURCE_DIR}" RESULT_VARIABLE rc OUTPUT_VARIABLE changes
                    ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(rc EQUAL 0 AND NOT changes STREQUAL "")
      set(describe "${describe}-dirty")
    endif()
  endif()
endif()

set(version "${VERSION}")
if(NOT describe STREQUAL "")
  set(version "${VERSION} (${describe})")
endif()
string(REPLACE "\\" "\\\\" version "${version}")
string(REPLACE "\"" "\\\"" version "${version}")

set(text "// Written by build_info.cmake at build time.
#include \"app/build_info.hpp\"

namespace tarvo::app {

const BuildInfo& ThisBuild() {
  static const BuildInfo info{\"${version}\", \"${revision}\"};
  return info;
}

}  // namespace tarvo::app
")
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
