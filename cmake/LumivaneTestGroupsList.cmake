# Run by CTest (through the include file that lumivane_discover_test_groups
# writes): lists a GoogleTest program's cases and writes the CTest tests that
# run them, one per suite, and one per case for the cases named alone; a
# disabled case gets a test of its own that CTest does not run.
# Input variables: groups_program, groups_emulator, groups_working_directory,
# groups_prefix, groups_filter, groups_alone, groups_slow, groups_timeout,
# groups_slow_timeout, groups_skipped_status, groups_environment,
# groups_properties, groups_output.

set(list_arguments --gtest_list_tests)
if(groups_filter)
  list(APPEND list_arguments "--gtest_filter=${groups_filter}")
endif()
execute_process(
  COMMAND "${groups_program}" ${list_arguments}
  WORKING_DIRECTORY "${groups_working_directory}"
  TIMEOUT 60
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE listing_errors
  RESULT_VARIABLE listing_result)
if(NOT listing_result EQUAL 0)
  message(FATAL_ERROR "Listing the cases of ${groups_program} failed (${listing_result}):\n${listing}\n${listing_errors}")
endif()

# The listing: a suite's name at the start of a line, ending in a dot, then
# its cases indented by two spaces; typed and value-parameterised ones carry
# a comment after their names.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE " +#.*$" "" line "${line}")
  if(line MATCHES "^([^ ].*)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set("cases_of_${suite}" "")
  elseif(suite AND line MATCHES "^  ([^ ]+)$")
    list(APPEND "cases_of_${suite}" "${CMAKE_MATCH_1}")
  endif()
endforeach()

# A value is written as a bracket argument: names and filters hold brackets
# and slashes, never "]==]".
function(quoted out value)
  set(${out} "[==[${value}]==]" PARENT_SCOPE)
endfunction()

quoted(environment "${groups_environment}")
set(property_arguments "")
foreach(value IN LISTS groups_properties)
  quoted(value "${value}")
  string(APPEND property_arguments " ${value}")
endforeach()

set(script "")
set(emulator "")
if(groups_emulator)
  quoted(emulator "${groups_emulator}")
endif()
quoted(program "${groups_program}")
quoted(directory "${groups_working_directory}")

# add_test for one CTest test: its name, the cases it runs, its weight and
# its time limit. The program's exit status alone makes it skipped (its every
# case skipped, tests/support/main): a crash, a sanitizer's report or any
# failure at the program's end fails it whatever its cases printed.
macro(add_group name filter cost timeout)
  quoted(quoted_name "${name}")
  quoted(quoted_filter "--gtest_filter=${filter}")
  string(APPEND script "add_test(${quoted_name} ${emulator} ${program} ${quoted_filter})\n")
  string(APPEND script "set_tests_properties(${quoted_name} PROPERTIES WORKING_DIRECTORY ${directory} "
    "COST ${cost} TIMEOUT ${timeout} SKIP_RETURN_CODE ${groups_skipped_status} ENVIRONMENT ${environment}"
    "${property_arguments})\n")
endmacro()

# A disabled case, as GoogleTest tells one (its suite's name or its own
# begins with DISABLED_, after a prefix and a slash if any): listed under
# its full name, never run.
macro(add_disabled name filter)
  quoted(quoted_name "${name}")
  quoted(quoted_filter "--gtest_filter=${filter}")
  string(APPEND script "add_test(${quoted_name} ${emulator} ${program} ${quoted_filter})\n")
  string(APPEND script "set_tests_properties(${quoted_name} PROPERTIES DISABLED TRUE)\n")
endmacro()

# (list(FIND), as CTest reads this with no policies set for if(IN_LIST).)
foreach(suite IN LISTS suites)
  set(grouped "")
  set(group_timeout ${groups_timeout})
  list(FIND groups_alone "${suite}" suite_alone)
  list(FIND groups_slow "${suite}" suite_slow)
  if(suite_slow GREATER -1)
    set(group_timeout ${groups_slow_timeout})
  endif()
  foreach(case IN LISTS "cases_of_${suite}")
    list(FIND groups_alone "${suite}.${case}" case_alone)
    list(FIND groups_slow "${suite}.${case}" case_slow)
    set(case_timeout ${groups_timeout})
    if(suite_slow GREATER -1 OR case_slow GREATER -1)
      set(case_timeout ${groups_slow_timeout})
    endif()
    if(suite MATCHES "(^|/)DISABLED_" OR case MATCHES "(^|/)DISABLED_")
      add_disabled("${groups_prefix}${suite}.${case}" "${suite}.${case}")
    elseif(suite_alone GREATER -1 OR case_alone GREATER -1)
      add_group("${groups_prefix}${suite}.${case}" "${suite}.${case}" 1 ${case_timeout})
    else()
      list(APPEND grouped "${suite}.${case}")
      if(case_slow GREATER -1)
        set(group_timeout ${groups_slow_timeout})
      endif()
    endif()
  endforeach()
  list(LENGTH grouped count)
  if(count GREATER 0)
    # The number of cases weighs the test, so that CTest starts the larger
    # suites first and the two last tests of a run are short ones.
    string(REPLACE ";" ":" filter "${grouped}")
    add_group("${groups_prefix}${suite}" "${filter}" ${count} ${group_timeout})
  endif()
endforeach()

file(WRITE "${groups_output}" "${script}")
