# How CTest runs a GoogleTest program: one CTest test per test suite (every
# case of the suite in one process, named after the suite), not one process
# per case. A sanitizer's start-up and exit (relocations, its shadow memory,
# the leak check) and, for a drawing test, its own X server cost a few tenths
# of a second each, which over some 1,700 cases was about half of a sanitizer
# build's test time. Cases that need a process of their own (they test what a
# process does once, or their fixtures leave process-wide state behind) are
# named in ALONE and keep one process each, under their full names.
#
# lumivane_discover_test_groups(<target>
#     [TEST_PREFIX <prefix>] [TEST_FILTER <gtest filter>]
#     [ALONE <suite or suite.case>...] [PROPERTIES <property> <value>...])
# The program is listed when CTest starts (as gtest_discover_tests does with
# DISCOVERY_MODE PRE_TEST), so its cases need not be known at configure time.
# The target's CROSSCOMPILING_EMULATOR, when set, runs each test (an X
# display of its own); the listing runs the program straight.
set(LUMIVANE_TEST_GROUPS_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/LumivaneTestGroupsList.cmake")

function(lumivane_discover_test_groups target)
  cmake_parse_arguments(PARSE_ARGV 1 groups "" "TEST_PREFIX;TEST_FILTER" "ALONE;PROPERTIES")
  get_property(counter TARGET ${target} PROPERTY LUMIVANE_TEST_GROUPS_COUNTER)
  if(NOT counter)
    set(counter 0)
  endif()
  math(EXPR counter "${counter} + 1")
  set_property(TARGET ${target} PROPERTY LUMIVANE_TEST_GROUPS_COUNTER ${counter})

  get_property(emulator TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR)
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}[${counter}]_groups_include.cmake")
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}[${counter}]_groups.cmake")
  # Lists are handed over in bracket arguments, so that no value is split or
  # expanded on the way.
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(program [==[$<TARGET_FILE:${target}>]==])
if(EXISTS \"\${program}\")
  if(NOT EXISTS [==[${list_file}]==] OR
     NOT [==[${list_file}]==] IS_NEWER_THAN \"\${program}\" OR
     NOT [==[${list_file}]==] IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\")
    set(groups_program \"\${program}\")
    set(groups_emulator [==[${emulator}]==])
    set(groups_working_directory [==[${CMAKE_CURRENT_BINARY_DIR}]==])
    set(groups_prefix [==[${groups_TEST_PREFIX}]==])
    set(groups_filter [==[${groups_TEST_FILTER}]==])
    set(groups_alone [==[${groups_ALONE}]==])
    set(groups_properties [==[${groups_PROPERTIES}]==])
    set(groups_output [==[${list_file}]==])
    include([==[${LUMIVANE_TEST_GROUPS_SCRIPT}]==])
  endif()
  include([==[${list_file}]==])
else()
  add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
