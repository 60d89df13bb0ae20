# Run by CTest (through the include file that lumivane_discover_test_groups
# writes): lists a GoogleTest program's cases and writes the CTest tests that
# run them, one per suite, and one per case for the cases named alone.
# Input variables: groups_program, groups_emulator, groups_working_directory,
# groups_prefix, groups_filter, groups_alone, groups_properties, groups_output.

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

# add_test for one CTest test: its name, the cases it runs and its weight.
# A test of one case is reported as skipped when GoogleTest skipped it; a
# test of several is not (CTest's skip expression would win over a failure
# of another case), so a suite whose every case skipped counts as passed.
macro(add_group name filter cost)
  quoted(quoted_name "${name}")
  quoted(quoted_filter "--gtest_filter=${filter}")
  string(APPEND script "add_test(${quoted_name} ${emulator} ${program} ${quoted_filter} --gtest_also_run_disabled_tests)\n")
  set(skip_property "")
  if(${cost} EQUAL 1)
    set(skip_property " SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]")
  endif()
  string(APPEND script "set_tests_properties(${quoted_name} PROPERTIES WORKING_DIRECTORY ${directory} "
    "COST ${cost}${skip_property}${property_arguments})\n")
endmacro()

# (list(FIND), as CTest reads this with no policies set for if(IN_LIST).)
foreach(suite IN LISTS suites)
  set(grouped "")
  list(FIND groups_alone "${suite}" suite_alone)
  foreach(case IN LISTS "cases_of_${suite}")
    list(FIND groups_alone "${suite}.${case}" case_alone)
    if(suite_alone GREATER -1 OR case_alone GREATER -1)
      add_group("${groups_prefix}${suite}.${case}" "${suite}.${case}" 1)
    else()
      list(APPEND grouped "${suite}.${case}")
    endif()
  endforeach()
  list(LENGTH grouped count)
  if(count GREATER 0)
    # The number of cases weighs the test, so that CTest starts the larger
    # suites first and the two last tests of a run are short ones.
    string(REPLACE ";" ":" filter "${grouped}")
    add_group("${groups_prefix}${suite}" "${filter}" ${count})
  endif()
endforeach()

file(WRITE "${groups_output}" "${script}")
