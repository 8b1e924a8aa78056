# What the program keeps beside itself (src/base/beside.hpp): the vector extension, the ONNX
# Runtime library and the models folder. The program finds them in the folder of its own file,
# installed or not, so the build links them into the folder of the built program, and into the
# folder of every test and benchmark (they run the same code), at configure time. Nothing of the
# build's own paths is compiled into the program; packaging/install copies the same files into
# PREFIX/lib/tarvo/.
set(TARVO_BESIDE
  "${TARVO_ARTEFACTS}/sqlite-vec-linux-x64/vec0.so"
  "${TARVO_ARTEFACTS}/onnxruntime-node/bin/napi-v6/linux/x64/libonnxruntime.so.1")
# The one models folder of the build: what tarvo_model() puts there ships in PREFIX/lib/tarvo/models.
set(TARVO_MODELS_DIR "${CMAKE_BINARY_DIR}/models")
file(MAKE_DIRECTORY "${TARVO_MODELS_DIR}")

# tarvo_beside(): links the program's files into the current binary folder.
function(tarvo_beside)
  get_property(done DIRECTORY PROPERTY TARVO_BESIDE_DONE)
  if(done)
    return()
  endif()
  set_property(DIRECTORY PROPERTY TARVO_BESIDE_DONE ON)
  foreach(file IN LISTS TARVO_BESIDE)
    if(NOT EXISTS "${file}")
      message(FATAL_ERROR "no ${file}: run scripts/setup")
    endif()
    get_filename_component(name "${file}" NAME)
    file(CREATE_LINK "${file}" "${CMAKE_CURRENT_BINARY_DIR}/${name}" SYMBOLIC)
  endforeach()
  file(CREATE_LINK "${TARVO_MODELS_DIR}" "${CMAKE_CURRENT_BINARY_DIR}/models" SYMBOLIC)
endfunction()

# tarvo_model(<file>): a model that ships with the program, put in the models folder under its
# own name (the program looks a model up there by its base name).
function(tarvo_model file)
  get_filename_component(name "${file}" NAME)
  file(CREATE_LINK "${file}" "${TARVO_MODELS_DIR}/${name}" SYMBOLIC)
endfunction()
