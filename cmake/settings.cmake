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

if(WIN32)
  # <windows.h> without its rarely used parts, the old winsock among them, so
  # that a file compiled in a batch after one that included <windows.h> can
  # still include <winsock2.h>. A file that needs one of those parts includes
  # its header itself.
  add_compile_definitions(WIN32_LEAN_AND_MEAN)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/ccache.cmake)

# mold links the many test programs several times faster than ld.bfd.
find_program(BRENK_MOLD mold)
if(BRENK_MOLD AND NOT WIN32 AND (CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR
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
