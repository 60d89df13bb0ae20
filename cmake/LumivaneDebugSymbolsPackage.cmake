# Run by cpack once it has made the packages (CPACK_POST_BUILD_SCRIPTS in
# LumivanePackaging.cmake). The debug symbols' package, lumivane-dbgsym (a
# .ddeb), comes from CMake 3.25 with its md5sums naming the files by their
# paths in cpack's temporary folder, which dpkg --verify and lintian find
# nowhere, with its debug files marked executable, and without the
# documentation every package carries. It is made again from its own
# contents: md5sums of its files' paths in the package, the debug files
# readable only, and its documentation folder a link to the program's, as
# Debian's own -dbgsym packages have it (its dependency on the program's
# exact version keeps the link good).
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "-dbgsym_[^/]*\\.ddeb$")
    continue()
  endif()
  set(root ${package}.contents)
  file(REMOVE_RECURSE ${root})
  execute_process(COMMAND dpkg-deb -R ${package} ${root} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb could not unpack ${package}")
  endif()
  file(GLOB_RECURSE debug_files LIST_DIRECTORIES false RELATIVE ${root} ${root}/usr/*)
  list(SORT debug_files)
  set(md5sums "")
  foreach(debug_file IN LISTS debug_files)
    file(CHMOD ${root}/${debug_file} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    file(MD5 ${root}/${debug_file} sum)
    string(APPEND md5sums "${sum}  ${debug_file}\n")
  endforeach()
  file(WRITE ${root}/DEBIAN/md5sums "${md5sums}")
  file(MAKE_DIRECTORY ${root}/usr/share/doc)
  file(CREATE_LINK ${CPACK_PACKAGE_NAME} ${root}/usr/share/doc/${CPACK_PACKAGE_NAME}-dbgsym SYMBOLIC)
  # gzip, as cpack compressed it: xz would take six times as long.
  execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip --build ${root} ${package}
                  OUTPUT_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb could not make ${package} again")
  endif()
  file(REMOVE_RECURSE ${root})
endforeach()
