# brenk_unity_sources(OUT TARGET SOURCES...): the files to compile for TARGET.
#
# With BRENK_UNITY on, the sources are compiled in batches of up to eight: each
# batch is a file in the build folder that includes its sources, so the heavy
# headers (JSON, fmt, spdlog, the test framework) are parsed once per batch.
# The batch names its sources by a path relative to itself
# ("../../src/util/log.cc"), which reads the same in every checkout: the
# compiler cache then serves a clone in another folder too. CMake's own unity
# build cannot be used for that: it names the sources by absolute path.
#
# A source with definitions or options of its own is compiled alone, as are
# the sources of a target of one file. A batch file is written only when its
# text changes, so configuring again recompiles nothing.
set(BRENK_UNITY_BATCH 8)
function(brenk_unity_sources out target)
  set(_srcs ${ARGN})
  list(LENGTH _srcs _count)
  if(NOT BRENK_UNITY OR _count LESS 2)
    set(${out} ${_srcs} PARENT_SCOPE)
    return()
  endif()
  set(_dir ${CMAKE_BINARY_DIR}/unity)
  set(_result "")
  set(_batched "")
  foreach(f ${_srcs})
    get_source_file_property(_defs ${f} COMPILE_DEFINITIONS)
    get_source_file_property(_opts ${f} COMPILE_OPTIONS)
    if(_defs OR _opts OR NOT f MATCHES "\\.cc$")
      list(APPEND _result ${f})
    else()
      list(APPEND _batched ${f})
    endif()
  endforeach()
  list(LENGTH _batched _count)
  set(_batch 0)
  set(_first 0)
  while(_first LESS _count)
    list(SUBLIST _batched ${_first} ${BRENK_UNITY_BATCH} _members)
    set(_text "")
    foreach(f ${_members})
      file(RELATIVE_PATH _rel ${_dir} ${f})
      string(APPEND _text "#include \"${_rel}\"\n")
    endforeach()
    _brenk_unity_write(${_dir}/${target}_${_batch}.cc "${_text}")
    list(APPEND _result ${_dir}/${target}_${_batch}.cc)
    math(EXPR _batch "${_batch} + 1")
    math(EXPR _first "${_first} + ${BRENK_UNITY_BATCH}")
  endwhile()
  set(${out} ${_result} PARENT_SCOPE)
endfunction()

function(_brenk_unity_write path text)
  set(_text "// A batch of sources compiled as one file (cmake/unity.cmake).\n${text}")
  if(EXISTS ${path})
    file(READ ${path} _old)
    if(_old STREQUAL _text)
      return()
    endif()
  endif()
  file(WRITE ${path} "${_text}")
endfunction()
