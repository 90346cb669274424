# The Windows build's dependencies. Header-only libraries come from Debian's
# packages (nlohmann-json, spdlog, fmt, tl-expected), seen by the cross
# compiler through a folder of links to just those headers, never through
# /usr/include itself, whose Linux headers would shadow the mingw ones.
# GoogleTest is built from Debian's sources. Ed25519 is libgcrypt's (Debian's
# libgcrypt-mingw-w64-dev, linked statically). Everything else is the
# system's own: WinHTTP, BCrypt, the registry, named pipes.
set(_headers ${CMAKE_BINARY_DIR}/deps-include)
file(MAKE_DIRECTORY ${_headers})
foreach(d nlohmann spdlog fmt tl)
  if(NOT EXISTS ${_headers}/${d})
    if(NOT EXISTS /usr/include/${d})
      message(FATAL_ERROR "/usr/include/${d} is missing: run scripts/install-deps.sh windows")
    endif()
    file(CREATE_LINK /usr/include/${d} ${_headers}/${d} SYMBOLIC)
  endif()
endforeach()

# ICU's C declarations for the listing order: the program opens Windows' own
# icu.dll at run time and links nothing of ICU (the files module adds this).
set(BRENK_ICU_HEADERS ${CMAKE_BINARY_DIR}/deps-icu)
file(MAKE_DIRECTORY ${BRENK_ICU_HEADERS})
if(NOT EXISTS ${BRENK_ICU_HEADERS}/unicode)
  file(CREATE_LINK /usr/include/unicode ${BRENK_ICU_HEADERS}/unicode SYMBOLIC)
endif()

foreach(t nlohmann_json::nlohmann_json spdlog::spdlog_header_only fmt::fmt-header-only)
  add_library(${t} INTERFACE IMPORTED)
  set_target_properties(${t} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_headers})
endforeach()

# Static libgcrypt and the libgpg-error it needs.
set(_mingw_lib /usr/x86_64-w64-mingw32/lib)
foreach(l gcrypt gpg-error)
  if(NOT EXISTS ${_mingw_lib}/lib${l}.a)
    message(FATAL_ERROR "${_mingw_lib}/lib${l}.a is missing: run scripts/install-deps.sh windows")
  endif()
endforeach()
add_library(brenk_gcrypt INTERFACE)
target_link_libraries(brenk_gcrypt INTERFACE
  ${_mingw_lib}/libgcrypt.a ${_mingw_lib}/libgpg-error.a ws2_32 advapi32)

if(BRENK_TESTS)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # Defines GTest::gtest, GTest::gmock and GTest::gtest_main, as the
  # installed package does on Linux.
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  # Tests are listed when ctest runs, under the Wine prefix the test script
  # made, not while building (which would need Wine at build time).
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
endif()

# Self-contained programs: the C++ runtime, winpthreads and libgcc inside the
# .exe, so nothing but the system's DLLs has to sit beside it.
add_link_options(-static)
