# What `cmake --install` puts where a Linux desktop looks for it, and the
# Debian package cpack makes of it (cpack -G DEB in the build folder):
#   bin/lumivane, bin/lumivane-raw-probe  the program and its raw reader
#   share/lumivane/                       the resources folder: the program
#                                         looks for "resources" beside
#                                         itself, then ../share/lumivane
#                                         (dir_get_resource), so these two
#                                         paths stay literal
#   lib/udev/rules.d/                     the rule that opens USB cameras to
#                                         the user at the desk
#   share/applications, share/icons       the desktop entry and its icon
# Every rule is here, at the top, so that a build that adds the program's
# folders EXCLUDE_FROM_ALL (the ThreadSanitizer one) installs the same: the
# install rules of such folders are left out of the install.
install(TARGETS lumivane lumivane-raw-probe RUNTIME DESTINATION bin)
install(FILES ${LUMIVANE_DEJAVU_SANS} DESTINATION share/lumivane)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/60-lumivane-camera.rules DESTINATION lib/udev/rules.d)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lumivane.desktop DESTINATION share/applications)
install(FILES ${PROJECT_SOURCE_DIR}/app/resources/icons/normal/lumivane.png
        DESTINATION share/icons/hicolor/16x16/apps)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumivane)
# The version the program reports (app_version).
set(CPACK_PACKAGE_VERSION 3.38)
set(CPACK_PACKAGE_VENDOR Brisquel)
set(CPACK_PACKAGE_CONTACT "Lumivane developers <lumivane@brisquel.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Controls many digital still cameras at once")
set(CPACK_PACKAGE_DESCRIPTION
    "Finds cameras on USB, changes their settings, fires them together, shows their live view and downloads, names and verifies every photo; several computers join into one grid, other programs drive it through a JSON API and Tcl scripts automate it.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
# The package's dependencies are the packages of the libraries the program
# and its reader link, as dpkg-shlibdeps (dpkg-dev) finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
