# How test code is compiled: the test programs and the fixture libraries
# under tests/support. Most of a sanitizer build's time went into test files
# (each expands hundreds of assertions into large functions), so test code
# gets two savings that the libraries under test do not need:
#  - GoogleTest and the standard headers that most tests include are
#    precompiled once per target instead of parsed again for every file;
#  - in sanitizer builds, test code is not optimised (-O0), which halves the
#    time to compile a test file; the code under test keeps the build type's
#    level, the sanitizers check the tests all the same, and the tests spend
#    their time in that code and in waits, not in their own bodies.
# A precompiled header is only ever added to a file: a test still includes
# what it uses, and builds the same without it
# (-DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON).

set(LUMIVANE_TEST_PRECOMPILED_HEADERS
  <gtest/gtest.h> <algorithm> <atomic> <cstdio> <cstring> <fstream> <functional> <map> <memory> <set>
  <string> <thread> <vector>)

# lumivane_test_code(<target> [<header>...]): the target is test code; the
# headers (e.g. <QtWidgets>) are precompiled besides the usual ones.
function(lumivane_test_code target)
  target_precompile_headers(${target} PRIVATE ${LUMIVANE_TEST_PRECOMPILED_HEADERS} ${ARGN})
  if(LUMIVANE_SANITIZE OR LUMIVANE_TSAN OR LUMIVANE_FUZZ)
    target_compile_options(${target} PRIVATE -O0)
  endif()
endfunction()
