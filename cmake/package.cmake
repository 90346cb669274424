# The user units, manual pages, shell completions and the Debian package.
# Each unit has one source in packaging/systemd: `brenkd service install`
# compiles it in (with the executable's path filled in at install time) and
# the package ships it with /usr/bin/brenkd.
include(GNUInstallDirs)

set(_pkg ${CMAKE_SOURCE_DIR}/packaging)
set(_gen ${CMAKE_BINARY_DIR}/generated)

file(READ ${_pkg}/systemd/brenkd.service.in SERVICE_UNIT)
file(READ ${_pkg}/systemd/brenkd.socket SOCKET_UNIT)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${_pkg}/systemd/brenkd.service.in ${_pkg}/systemd/brenkd.socket)
configure_file(${_pkg}/unit_text.h.in ${_gen}/cli/unit_text.h @ONLY)
target_include_directories(brenk_cli PRIVATE ${_gen})
# The rest is the Debian package.
if(WIN32)
  return()
endif()

# Quoted as `brenkd service install` quotes it.
set(BRENKD_EXEC "\"${CMAKE_INSTALL_FULL_BINDIR}/brenkd\"")
configure_file(${_pkg}/systemd/brenkd.service.in ${_gen}/brenkd.service @ONLY)

# Manual pages and the changelog, compressed the way Debian installs them
# (-n: no name or time stamp, so the same source gives the same bytes).
find_program(GZIP_PROGRAM gzip REQUIRED)
set(_compressed)
foreach(_src man/brenkd.1 man/brenk.1 debian/changelog)
  get_filename_component(_name ${_src} NAME)
  add_custom_command(OUTPUT ${_gen}/${_name}.gz
    COMMAND ${GZIP_PROGRAM} -9n -c ${_pkg}/${_src} > ${_gen}/${_name}.gz
    DEPENDS ${_pkg}/${_src} VERBATIM)
  list(APPEND _compressed ${_gen}/${_name}.gz)
endforeach()
add_custom_target(brenk_docs ALL DEPENDS ${_compressed})

install(TARGETS brenkd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET brenk)
  install(TARGETS brenk RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
# /usr/lib/systemd/user whatever the library directory of the architecture.
install(FILES ${_gen}/brenkd.service ${_pkg}/systemd/brenkd.socket
  DESTINATION lib/systemd/user)
install(FILES ${_gen}/brenkd.1.gz ${_gen}/brenk.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_pkg}/completions/brenk.bash RENAME brenk
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${_pkg}/completions/_brenk DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES ${_pkg}/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${_gen}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME brenkd)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "brenkd developers <dev@brenk.dev>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "per-user daemon that keeps terminal sessions alive")
set(CPACK_PACKAGE_DESCRIPTION
  "brenkd keeps your shells alive on this machine: a per-user daemon serves a\n"
  "Unix socket that only you can open, keeps each session's output in a ring\n"
  "buffer and replays it when a client attaches again. brenk is its terminal\n"
  "client (new, attach, ls, kill, push, pull). A systemd user socket starts\n"
  "the daemon on the first connection.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
# The package mirrors the configured prefix, which the service unit names
# (configure with -DCMAKE_INSTALL_PREFIX=/usr for a Debian package).
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcrypto (the node key), libcurl (the account service) and ICU (listing
# order) are opened when first used, so dpkg-shlibdeps cannot see them; they
# are added here to what it finds.
string(REGEX MATCH "^[0-9]+" _icu_major "${ICU_VERSION}")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libssl3 | libssl3t64, libcurl4 | libcurl4t64, libicu${_icu_major}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
