# The files a board's host needs besides the programs: compressed manual
# pages, the bridge's systemd unit and an example of its settings, and the
# copyright and changelog that a Debian package carries; then the .deb
# itself (`make package`, or `cpack -G DEB` in a build tree).
include(GNUInstallDirs)

set(UPTALLY_PACKAGE_NAME uptally)
set(UPTALLY_PACKAGE_MAINTAINER
    "Seed 90be90f4 maintainers <maintainers@users.noreply.c-seed-90be90f4.example>"
    CACHE STRING "Maintainer named in the package and its changelog")
set(package_out ${CMAKE_BINARY_DIR}/package)

# gzip -9n: the best compression and no name or time stamp inside, so the
# same page gives the same bytes on every build.
function(install_gzipped source destination)
  get_filename_component(name ${source} NAME)
  set(zipped ${package_out}/${name}.gz)
  add_custom_command(OUTPUT ${zipped}
    COMMAND sh -c "gzip -9n < \"$1\" > \"$2\"" gzip ${source} ${zipped}
    DEPENDS ${source}
    COMMENT "Compressing ${name}" VERBATIM)
  string(MAKE_C_IDENTIFIER ${name} target)
  add_custom_target(gzip_${target} ALL DEPENDS ${zipped})
  install(FILES ${zipped} DESTINATION ${destination})
endfunction()

foreach(page uptally.1 upcredit.1 upbridge.1)
  install_gzipped(${CMAKE_SOURCE_DIR}/man/${page} ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${package_out}/copyright @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${package_out}/changelog @ONLY)
install_gzipped(${package_out}/changelog ${CMAKE_INSTALL_DATADIR}/doc/${UPTALLY_PACKAGE_NAME})
install(FILES ${package_out}/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${UPTALLY_PACKAGE_NAME})

# The unit names upbridge and the board's settings where this install puts
# them, so it is written when installing, under the prefix the install is
# given (`make install PREFIX=...`, `cmake --install --prefix`, the
# package's /usr), not the one the tree was configured with.  The settings
# lie in the prefix's etc, as GNU's sysconfdir: /etc for /usr, /etc/opt/X
# for /opt/X, PREFIX/etc otherwise.
install(CODE "
  set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
  if(prefix STREQUAL \"/usr\")
    set(UPTALLY_SETTINGS_DIR /etc/upbridge)
  elseif(prefix MATCHES \"^/opt/\")
    set(UPTALLY_SETTINGS_DIR \"/etc\${prefix}/upbridge\")
  else()
    set(UPTALLY_SETTINGS_DIR \"\${prefix}/etc/upbridge\")
  endif()
  set(UPTALLY_FULL_BINDIR \"\${prefix}/${CMAKE_INSTALL_BINDIR}\")
  set(UPTALLY_DOC_DIR \"\${prefix}/${CMAKE_INSTALL_DATADIR}/doc/${UPTALLY_PACKAGE_NAME}\")
  set(unit \"\$ENV{DESTDIR}\${prefix}/lib/systemd/system/upbridge@.service\")
  message(STATUS \"Installing: \${unit}\")
  configure_file(\"${CMAKE_CURRENT_LIST_DIR}/upbridge@.service.in\" \"\${unit}\" @ONLY)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${unit}\")
")
install(FILES ${CMAKE_CURRENT_LIST_DIR}/board.conf
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${UPTALLY_PACKAGE_NAME}/examples)
# Reload systemd and restart or stop the boards' bridges around upgrades
# and removal, as Debian's helpers would for a service.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/postinst
    ${CMAKE_CURRENT_LIST_DIR}/prerm ${CMAKE_CURRENT_LIST_DIR}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${UPTALLY_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The package installs where the tree was configured to (make package: /usr),
# so that the unit's ExecStart names the upbridge the package holds.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_PACKAGE_CONTACT ${UPTALLY_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${UPTALLY_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# postinst creates the bridge's user with adduser.
set(CPACK_DEBIAN_PACKAGE_DEPENDS adduser)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "upload credits for a Spitfire BBS from Bimodem's transfer log")
set(CPACK_PACKAGE_DESCRIPTION
    "uptally reads the Bimodem transfer log after a caller's session and\n"
    "carries each uploaded file into the file area's listing, the call log\n"
    "and a credit file. upcredit later adds the credits to the board's user\n"
    "file. upbridge lets the board's DOS batch files, in an emulator or on a\n"
    "PC that shares the disk, run both programs on this host.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
# Debian ships programs stripped; their seal covers only what strip keeps.
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
include(CPack)
