# The operating-system backend: each module's posix/ folder on Linux, its
# win32/ folder on Windows. Adding the Windows backend is adding those files.
if(WIN32)
  set(BRENK_OS_BACKEND win32)
else()
  set(BRENK_OS_BACKEND posix)
endif()

# brenk_module(NAME DEPS ...): a static library brenk_NAME from src/NAME/*.cc and
# src/NAME/${BRENK_OS_BACKEND}/*.cc, and, when src/NAME holds *_test.cc files, a test program
# NAME_tests registered with ctest. Each module builds on its own, so a change
# in one module never stops another module's tests from building.
function(brenk_module name)
  cmake_parse_arguments(M "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/src/${name}/*.cc ${CMAKE_SOURCE_DIR}/src/${name}/${BRENK_OS_BACKEND}/*.cc)
  set(_lib "")
  set(_tests "")
  foreach(f ${_srcs})
    get_filename_component(_base ${f} NAME)
    if(_base MATCHES "_test\\.cc$")
      list(APPEND _tests ${f})
    elseif(NOT _base IN_LIST M_EXCLUDE)
      list(APPEND _lib ${f})
    endif()
  endforeach()
  if(_lib)
    brenk_unity_sources(_lib brenk_${name} ${_lib})
    add_library(brenk_${name} STATIC ${_lib})
    target_include_directories(brenk_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(brenk_${name} PUBLIC ${M_DEPS} PRIVATE brenk_settings)
  else()
    add_library(brenk_${name} INTERFACE)
    target_include_directories(brenk_${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(brenk_${name} INTERFACE ${M_DEPS})
  endif()
  if(BRENK_TESTS AND _tests)
    brenk_unity_sources(_tests ${name}_tests ${_tests})
    add_executable(${name}_tests ${_tests})
    target_link_libraries(${name}_tests PRIVATE brenk_${name} brenk_testkit
      GTest::gtest GTest::gmock GTest::gtest_main brenk_settings)
    # tests/ adds the test kit's precompiled header to each of these programs.
    set_property(GLOBAL APPEND PROPERTY BRENK_UNIT_TEST_PROGRAMS ${name}_tests)
    gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "unit;${name}")
  endif()
endfunction()
