# Flags every target of the project shares: warnings and sanitizers.
add_library(brenk_settings INTERFACE)
target_compile_options(brenk_settings INTERFACE
  -Wall -Wextra -Wno-missing-field-initializers -Werror=unused-result -Werror=return-type)

if(BRENK_SANITIZE STREQUAL "address")
  set(_san -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
elseif(BRENK_SANITIZE STREQUAL "thread")
  set(_san -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT BRENK_SANITIZE STREQUAL "")
  message(FATAL_ERROR "BRENK_SANITIZE must be empty, 'address' or 'thread'")
endif()
if(NOT _san)
  # Each function in its own section, so that the linker drops what brenkd
  # never calls (see --gc-sections on brenkd): less code mapped and resident.
  add_compile_options(-ffunction-sections -fdata-sections)
endif()
if(_san)
  # Applied globally so that every object, including the tests, shares one runtime.
  add_compile_options(${_san})
  add_link_options(${_san})
endif()

# A compiler cache when one is installed: a second build of the same sources,
# in this tree or in another checkout of it, compiles only what changed. Paths
# are taken relative to the source tree and the build folder is not hashed, so
# checkouts in different places share their entries. The sloppiness lets the
# files that use the tests' precompiled header (given with -include, which
# ccache supports) be cached too: that header is created during the build,
# and nothing in the project uses __DATE__ or __TIME__.
find_program(BRENK_CCACHE ccache)
if(BRENK_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(_launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1
    CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
    ${BRENK_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_launcher})
endif()

# mold links the many test programs several times faster than ld.bfd.
find_program(BRENK_MOLD mold)
if(BRENK_MOLD AND (CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR
   (CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12.1)))
  add_link_options(-fuse-ld=mold)
endif()

# Line tables only in RelWithDebInfo, the build the tests run on: stack traces,
# crash reports and perf keep function names, files and lines, and each file
# compiles in about two thirds of the time full -g takes.
# -DBRENK_FULL_DEBUG_INFO=ON keeps full -g, for a debugger session.
option(BRENK_FULL_DEBUG_INFO "Full debug information (-g) in RelWithDebInfo builds" OFF)
if(NOT BRENK_FULL_DEBUG_INFO)
  add_compile_options($<$<CONFIG:RelWithDebInfo>:-g1>)
endif()
