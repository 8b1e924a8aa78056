# tarvo_embed_files(OUTPUT <file.cpp> FUNCTION <ns::Name> BASE <folder> FILES <file>...)
#
# Generates <file.cpp> defining `std::span<const tarvo::adapter::index::sqlfile::File> ns::Name()`:
# every file's bytes, keyed by its path relative to BASE with "/" separators ("migration/0001_x.sql"
# for BASE = the index folder). The bytes are written as arrays, so any content embeds as it is.
# Regenerated whenever one of the files changes. The generated file must be compiled into a
# target that links tarvo_index.
function(tarvo_embed_files)
  cmake_parse_arguments(E "" "OUTPUT;FUNCTION;BASE" "FILES" ${ARGN})
  if(NOT E_OUTPUT OR NOT E_FUNCTION OR NOT E_BASE)
    message(FATAL_ERROR "tarvo_embed_files needs OUTPUT, FUNCTION and BASE")
  endif()
  set(script "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/embed_files.cmake")
  string(REPLACE ";" "|" joined "${E_FILES}")
  add_custom_command(
    OUTPUT "${E_OUTPUT}"
    COMMAND "${CMAKE_COMMAND}" "-DOUTPUT=${E_OUTPUT}" "-DFUNCTION=${E_FUNCTION}"
            "-DBASE=${E_BASE}" "-DFILES=${joined}" -P "${script}"
    DEPENDS ${E_FILES} "${script}"
    COMMENT "Embedding ${E_FUNCTION}"
    VERBATIM)
endfunction()
