# What `cmake --install` puts where a Linux desktop looks for it, and the
# Debian package cpack makes of it (cpack -G DEB in the build folder):
#   bin/lumivane, bin/lumivane-raw-probe  the program and its raw reader
#   share/lumivane/                       the resources folder: the program
#                                         looks for "resources" beside
#                                         itself, then ../share/lumivane
#                                         (dir_find_resource), so these two
#                                         paths stay literal; it holds the
#                                         simulated cameras' samples
#   lib/udev/rules.d/                     the rule that opens USB cameras to
#                                         the user at the desk
#   share/applications, share/icons       the desktop entry and its icon at
#                                         the hicolor theme's sizes
#   share/man/man1, share/doc/lumivane    the manual pages, the copyright and
#                                         the package's changelog
#   share/doc/lumivane/examples           the external API's example client
#                                         (python3-zmq suggested)
#   share/lintian/overrides               what lintian is told to pass over,
#                                         each with its reason
# The displays' font is the system's DejaVu Sans (fonts-dejavu-core), which
# the program finds where the system keeps it; the build tree's programs
# have a copy beside them. scripts/check-package.sh builds the package,
# lints it, installs it into a temporary root and runs it there.
# Every rule is here, at the top, so that a build that adds the program's
# folders EXCLUDE_FROM_ALL (the ThreadSanitizer one) installs the same: the
# install rules of such folders are left out of the install.

# The package's version is the changelog's latest: "lumivane (3.38-1) ...",
# the version the program reports (app_version) and the package's revision.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog LUMIVANE_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT LUMIVANE_CHANGELOG_TOP MATCHES "^lumivane \\(([0-9.]+)-([0-9]+)\\) ")
  message(FATAL_ERROR "packaging/changelog does not begin with \"lumivane (<version>-<revision>) \"")
endif()
set(LUMIVANE_UPSTREAM_VERSION ${CMAKE_MATCH_1})
set(LUMIVANE_PACKAGE_REVISION ${CMAKE_MATCH_2})

# Manual pages and the changelog as Debian keeps them: compressed with gzip's
# best level, without a name or a time in the header, so that two builds of
# the same sources give the same bytes.
set(LUMIVANE_PACKAGING_DIR ${PROJECT_BINARY_DIR}/packaging)
function(lumivane_gzip_for_install source output)
  configure_file(${source} ${LUMIVANE_PACKAGING_DIR}/${output} @ONLY)
  execute_process(COMMAND gzip -9nf ${LUMIVANE_PACKAGING_DIR}/${output} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip could not compress ${LUMIVANE_PACKAGING_DIR}/${output}")
  endif()
endfunction()
lumivane_gzip_for_install(${PROJECT_SOURCE_DIR}/packaging/man/lumivane.1.in lumivane.1)
lumivane_gzip_for_install(${PROJECT_SOURCE_DIR}/packaging/man/lumivane-raw-probe.1.in lumivane-raw-probe.1)
lumivane_gzip_for_install(${PROJECT_SOURCE_DIR}/packaging/changelog changelog.Debian)
# The maintainer scripts: udev told of the rule once it has come or gone.
foreach(script_action postinst:configure postrm:remove)
  string(REPLACE ":" ";" script_action ${script_action})
  list(GET script_action 0 LUMIVANE_MAINTSCRIPT)
  list(GET script_action 1 LUMIVANE_MAINTSCRIPT_ACTION)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/udev-maintscript.in ${LUMIVANE_PACKAGING_DIR}/${LUMIVANE_MAINTSCRIPT}
    @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()

install(TARGETS lumivane lumivane-raw-probe RUNTIME DESTINATION bin)
install(DIRECTORY ${LUMIVANE_SIMULATED_SAMPLES_DIR} DESTINATION share/lumivane)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/60-lumivane-camera.rules DESTINATION lib/udev/rules.d)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lumivane.desktop DESTINATION share/applications)
install(FILES ${PROJECT_SOURCE_DIR}/app/resources/icons/normal/lumivane.png
        DESTINATION share/icons/hicolor/16x16/apps)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/packaging/icons/hicolor DESTINATION share/icons)
install(FILES ${LUMIVANE_PACKAGING_DIR}/lumivane.1.gz ${LUMIVANE_PACKAGING_DIR}/lumivane-raw-probe.1.gz
        DESTINATION share/man/man1)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${LUMIVANE_PACKAGING_DIR}/changelog.Debian.gz
        DESTINATION share/doc/lumivane)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides DESTINATION share/lintian/overrides RENAME lumivane)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/lumivane_api_client.py DESTINATION share/doc/lumivane/examples)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumivane)
set(CPACK_PACKAGE_VERSION ${LUMIVANE_UPSTREAM_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${LUMIVANE_PACKAGE_REVISION})
set(CPACK_PACKAGE_VENDOR Brisquel)
set(CPACK_PACKAGE_CONTACT "Lumivane developers <lumivane@brisquel.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "control many digital still cameras at once")
# Lines of at most 80 columns; an empty line separates paragraphs.
set(CPACK_PACKAGE_DESCRIPTION
    "Lumivane finds digital still cameras on USB and speaks PTP/MTP with them,\n"
    "with the Canon EOS, Nikon and Fujifilm extensions: it changes their\n"
    "settings, focuses them, fires them together, shows their live view and\n"
    "downloads, names, hashes and verifies every photo.\n"
    "\n"
    "Several computers join into one grid, other programs drive it through a\n"
    "JSON API over ZeroMQ, and Tcl scripts automate it.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
# The package's dependencies are the packages of the libraries the program
# and its reader link, as dpkg-shlibdeps (dpkg-dev) finds them, and the
# font its displays draw with.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS fonts-dejavu-core)
# The example client of the external API needs ZeroMQ's Python binding; the
# program itself does not.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS python3-zmq)
# The programs are stripped and their debug information goes, by build ID,
# into lumivane-dbgsym (a .ddeb beside the .deb), as Debian's own packages do.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/LumivaneDebugSymbolsPackage.cmake)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${LUMIVANE_PACKAGING_DIR}/postinst ${LUMIVANE_PACKAGING_DIR}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
