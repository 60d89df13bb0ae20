# lumivane_pkg_check_modules(<prefix> <module>): pkg_check_modules(<prefix>
# REQUIRED IMPORTED_TARGET <module>), giving the same PkgConfig::<prefix> on
# every configure. CMake moves a module's "-isystem <dir>" flags into the
# imported target's include directories when it runs pkg-config (the first
# configure of a build folder) but leaves them among its compile options
# when it takes pkg-config's cached answer (every later configure; libzmq's
# "-isystem /usr/include/mit-krb5" is one). Every target that links the
# module then compiled with other flags after the second configure, and
# ninja rebuilt it although nothing had changed. The flags are moved here
# the same way each time.
function(lumivane_pkg_check_modules prefix module)
  pkg_check_modules(${prefix} REQUIRED IMPORTED_TARGET ${module})
  set(target PkgConfig::${prefix})
  get_target_property(options ${target} INTERFACE_COMPILE_OPTIONS)
  if(NOT options)
    return()
  endif()
  get_target_property(includes ${target} INTERFACE_INCLUDE_DIRECTORIES)
  if(NOT includes)
    set(includes "")
  endif()
  set(kept "")
  set(next_is_folder FALSE)
  foreach(option IN LISTS options)
    if(next_is_folder)
      list(APPEND includes "${option}")
      set(next_is_folder FALSE)
    elseif(option STREQUAL "-isystem")
      set(next_is_folder TRUE)
    elseif(option MATCHES "^-isystem(.+)$")
      list(APPEND includes "${CMAKE_MATCH_1}")
    else()
      list(APPEND kept "${option}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES includes)
  set_target_properties(${target} PROPERTIES INTERFACE_COMPILE_OPTIONS "${kept}"
                                             INTERFACE_INCLUDE_DIRECTORIES "${includes}")
endfunction()
