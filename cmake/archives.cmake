# Third-party libraries are linked from their static archives wherever the system has them.
# Every shared library costs each start of the program its mapping, its relocations and its
# symbol look-ups: with the thirty-odd libraries the program and its book readers need, that was
# more than half of the time before the first line. The archives' symbols are kept out of what
# the program exports (tarvo_hide_archives), so that a library a module or a model brings along
# (the window's toolkit, the HTTP client) keeps binding to its own copy of what it needs.
#
# The C and C++ runtimes stay shared, and so does a library the system ships without its archive.

# Libraries of the toolchain and the C library, and GLib with what it needs (the window's
# toolkit is built on it, and one process must hold one GLib): always the shared ones.
set(TARVO_SYSTEM_LIBRARIES c m dl pthread rt stdc++ gcc_s glib-2.0 gobject-2.0 gio-2.0
    gmodule-2.0 pcre2-8 graphite2)

# Remembers a library that is an archive (found here, or chosen by a find module: OpenSSL,
# Protobuf, zlib), to be hidden from the program's exports.
function(tarvo_remember_archive path)
  if(path MATCHES "\\.a$")
    get_filename_component(archive "${path}" NAME)
    set_property(GLOBAL APPEND PROPERTY TARVO_ARCHIVES ${archive})
  endif()
endfunction()

# The archive of library `name` (else its shared library) into `var`, and remembers the archive.
function(tarvo_find_archive var name)
  set(hints ${ARGN})
  if(name IN_LIST TARVO_SYSTEM_LIBRARIES)
    set(${var} ${name} PARENT_SCOPE)
    return()
  endif()
  string(MAKE_C_IDENTIFIER "${name}" id)
  # Versioned names are for the libraries whose development link the system does not install.
  find_library(TARVO_LIB_${id} NAMES lib${name}.a ${name} lib${name}.so.1 lib${name}.so.0
               HINTS ${hints})
  if(NOT TARVO_LIB_${id})
    message(FATAL_ERROR "the library ${name} was not found")
  endif()
  tarvo_remember_archive(${TARVO_LIB_${id}})
  set(${var} ${TARVO_LIB_${id}} PARENT_SCOPE)
endfunction()

# pkg_check_modules(<prefix> REQUIRED IMPORTED_TARGET ...) and then PkgConfig::<prefix> linked
# from the archives its static link names (with their own dependencies).
macro(tarvo_pkg_archives prefix)
  pkg_check_modules(${prefix} REQUIRED IMPORTED_TARGET ${ARGN})
  tarvo_archives_for(${prefix})
endmacro()

function(tarvo_archives_for prefix)
  set(libs)
  foreach(name IN LISTS ${prefix}_STATIC_LIBRARIES)
    tarvo_find_archive(lib ${name} ${${prefix}_STATIC_LIBRARY_DIRS})
    list(APPEND libs ${lib})
  endforeach()
  set_property(TARGET PkgConfig::${prefix} PROPERTY INTERFACE_LINK_LIBRARIES ${libs} Threads::Threads)
endfunction()

# Keeps every archive found above out of what `target` exports.
function(tarvo_hide_archives target)
  get_property(archives GLOBAL PROPERTY TARVO_ARCHIVES)
  list(REMOVE_DUPLICATES archives)
  list(JOIN archives ":" hidden)
  if(hidden)
    target_link_options(${target} PRIVATE "LINKER:--exclude-libs,${hidden}")
  endif()
endfunction()
