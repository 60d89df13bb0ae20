# Boost's filesystem path, which core_filename.h holds and so nearly every
# file includes, and the standard headers most files include, precompiled
# once per library instead of parsed again for each of its files: they are
# about half of a library file's compile. The package's build turns it on
# (scripts/check-package.sh), as its compilers run beside CI's tests. A file
# still includes what it uses, and builds the same without it.
option(LUMIVANE_PRECOMPILE_LIBRARIES "Precompile Boost's filesystem path and the common standard headers for each library" OFF)
set(LUMIVANE_PRECOMPILED_HEADERS
  <boost/filesystem/path.hpp> <algorithm> <atomic> <cstdio> <cstring> <functional> <map> <memory> <mutex>
  <string> <vector>)

# lumivane_precompile_headers(<target> [<header>...]): the headers given are
# precompiled for the target's files, and the ones above with
# LUMIVANE_PRECOMPILE_LIBRARIES.
function(lumivane_precompile_headers target)
  if(LUMIVANE_PRECOMPILE_LIBRARIES)
    target_precompile_headers(${target} PRIVATE ${LUMIVANE_PRECOMPILED_HEADERS} ${ARGN})
  elseif(ARGN)
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()
