# How CTest runs a GoogleTest program: one CTest test per test suite (every
# case of the suite in one process, named after the suite), not one process
# per case. A sanitizer's start-up and exit (relocations, its shadow memory,
# the leak check) and, for a drawing test, its own X server cost a few tenths
# of a second each, which over some 1,700 cases was about half of a sanitizer
# build's test time. Every case passes as well with the others of its
# program in one process, as a person runs it by hand (tests/CMakeLists.txt);
# suites or cases named in ALONE get one process each, under their full
# names, where that saves time.
#
# Every test runs with TZ=UTC, ends as a Timeout of its own when it outlives
# its limit (LUMIVANE_TEST_TIMEOUT seconds, LUMIVANE_TEST_SLOW_TIMEOUT for the
# suites and cases named SLOW), so that a hang is named rather than holding
# the whole run, and counts as skipped only when its program ends with the
# status of a run whose every case skipped (tests/support/main). A disabled
# case (GoogleTest's DISABLED_ prefix) is not run: it is listed as a test of
# its own that CTest reports as "Not Run (Disabled)".
#
# lumivane_discover_test_groups(<target>
#     [TEST_PREFIX <prefix>] [TEST_FILTER <gtest filter>]
#     [ALONE <suite or suite.case>...] [SLOW <suite or suite.case>...]
#     [ENVIRONMENT <variable>=<value>...] [PROPERTIES <property> <value>...])
# The program is listed when CTest starts (as gtest_discover_tests does with
# DISCOVERY_MODE PRE_TEST), so its cases need not be known at configure time.
# The target's CROSSCOMPILING_EMULATOR, when set, runs each test (an X
# display of its own); the listing runs the program straight.
set(LUMIVANE_TEST_GROUPS_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/LumivaneTestGroupsList.cmake")
# The status of a test program whose every case skipped (automake's).
set(LUMIVANE_TEST_SKIPPED_STATUS 77)
# Well above the longest normal run of a test under the sanitizers on two
# loaded cores (scripts/test.sh runs two tests at a time beside the rig's):
# about two minutes for the slowest of the others, four for the slowest
# named SLOW. A hang still ends, named, long before CI's own limit.
set(LUMIVANE_TEST_TIMEOUT 600 CACHE STRING "Seconds a CTest test may run before it ends as a Timeout")
set(LUMIVANE_TEST_SLOW_TIMEOUT 1800 CACHE STRING "Seconds for the tests of the suites and cases named SLOW")

function(lumivane_discover_test_groups target)
  cmake_parse_arguments(PARSE_ARGV 1 groups "" "TEST_PREFIX;TEST_FILTER" "ALONE;SLOW;ENVIRONMENT;PROPERTIES")
  get_property(counter TARGET ${target} PROPERTY LUMIVANE_TEST_GROUPS_COUNTER)
  if(NOT counter)
    set(counter 0)
  endif()
  math(EXPR counter "${counter} + 1")
  set_property(TARGET ${target} PROPERTY LUMIVANE_TEST_GROUPS_COUNTER ${counter})

  get_property(emulator TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR)
  set(environment TZ=UTC ${groups_ENVIRONMENT})
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}[${counter}]_groups_include.cmake")
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}[${counter}]_groups.cmake")
  # Lists are handed over in bracket arguments, so that no value is split or
  # expanded on the way.
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(program [==[$<TARGET_FILE:${target}>]==])
if(EXISTS \"\${program}\")
  if(NOT EXISTS [==[${list_file}]==] OR
     NOT [==[${list_file}]==] IS_NEWER_THAN \"\${program}\" OR
     NOT [==[${list_file}]==] IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\" OR
     NOT [==[${list_file}]==] IS_NEWER_THAN [==[${LUMIVANE_TEST_GROUPS_SCRIPT}]==])
    set(groups_program \"\${program}\")
    set(groups_emulator [==[${emulator}]==])
    set(groups_working_directory [==[${CMAKE_CURRENT_BINARY_DIR}]==])
    set(groups_prefix [==[${groups_TEST_PREFIX}]==])
    set(groups_filter [==[${groups_TEST_FILTER}]==])
    set(groups_alone [==[${groups_ALONE}]==])
    set(groups_slow [==[${groups_SLOW}]==])
    set(groups_timeout [==[${LUMIVANE_TEST_TIMEOUT}]==])
    set(groups_slow_timeout [==[${LUMIVANE_TEST_SLOW_TIMEOUT}]==])
    set(groups_skipped_status [==[${LUMIVANE_TEST_SKIPPED_STATUS}]==])
    set(groups_environment [==[${environment}]==])
    set(groups_properties [==[${groups_PROPERTIES}]==])
    set(groups_output [==[${list_file}]==])
    include([==[${LUMIVANE_TEST_GROUPS_SCRIPT}]==])
  endif()
  include([==[${list_file}]==])
else()
  add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])
  set_tests_properties([==[${target}_NOT_BUILT]==] PROPERTIES TIMEOUT [==[${LUMIVANE_TEST_TIMEOUT}]==])
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
