# A compiler cache when one is installed, for the daemon's builds and the fuzz
# build: a second build of the same sources, in this tree or in another
# checkout of it, compiles only what changed. Paths
# are taken relative to the source tree and the build folder is not hashed, so
# checkouts in different places share their entries. The sloppiness lets the
# files that use the tests' precompiled header (given with -include, which
# ccache supports) be cached too: that header is created during the build,
# and nothing in the project uses __DATE__ or __TIME__.
get_filename_component(_brenk_root ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
find_program(BRENK_CCACHE ccache)
if(BRENK_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(_launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${_brenk_root} CCACHE_NOHASHDIR=1
    CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
    ${BRENK_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_launcher})
endif()

