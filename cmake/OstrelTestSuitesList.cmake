# Run by CTest when it starts (see OstrelTestSuites.cmake): lists a GoogleTest binary's cases and
# writes the CTest script that adds one test per suite, or per case for the suites named in PER_CASE
# ("*" for all of them).

# CTest reads its scripts with the oldest policies; these functions keep the project's own.
cmake_policy(PUSH)
cmake_policy(VERSION 3.25)

function(_ostrel_add_suite_test name filter count)
  string(APPEND script
    "add_test([==[${name}]==] [==[${ARG_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES\n"
    "  WORKING_DIRECTORY [==[${ARG_WORKING_DIRECTORY}]==]\n"
    "  ENVIRONMENT [==[${environment};OSTREL_EXPECTED_TEST_COUNT=${count}]==]\n"
    "  TIMEOUT 300\n"
    "  SKIP_RETURN_CODE 77)\n")
  set(script "${script}" PARENT_SCOPE)
endfunction()

function(ostrel_write_suite_tests)
  cmake_parse_arguments(ARG "" "EXECUTABLE;PREFIX;WORKING_DIRECTORY;OUTPUT" "ENVIRONMENT;PER_CASE" ${ARGN})
  execute_process(
    COMMAND "${ARG_EXECUTABLE}" --gtest_list_tests
    WORKING_DIRECTORY "${ARG_WORKING_DIRECTORY}"
    TIMEOUT 60
    OUTPUT_VARIABLE output
    ERROR_VARIABLE errors
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${ARG_EXECUTABLE} failed (${result}):\n${output}${errors}")
  endif()

  # Only names matter here, and GoogleTest's names hold none of CMake's list characters; a printed
  # parameter value after "#" may, so they go before the output is cut into lines.

  string(REPLACE ";" "," output "${output}")
  string(REPLACE "[" "(" output "${output}")
  string(REPLACE "]" ")" output "${output}")
  string(REPLACE "\n" ";" lines "${output}")

  # The same list CTest's own discovery reads: "Suite." (with "  # TypeParam = …" for a typed suite)
  # followed by "  Case" lines (with "  # GetParam() = …" for a parameterised case). A line that is
  # neither (a parameter value printed over several lines) is passed over; if that ever hid a case,
  # the suite's run would count one more case than the listing and fail.
  set(environment "${ARG_ENVIRONMENT}")
  set(script "")
  set(suite "")
  set(suites "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( +#.*)?$")
      set(suite "${CMAKE_MATCH_1}")
      # Disabled suites and cases are not run by a filter without --gtest_also_run_disabled_tests.
      if(suite MATCHES "^DISABLED_")
        set(suite "")
      else()
        list(APPEND suites "${suite}")
        set(cases_${suite} "")
      endif()
    elseif(NOT suite STREQUAL "" AND line MATCHES "^  ([A-Za-z0-9_/]+)( +#.*)?$")
      set(case "${CMAKE_MATCH_1}")
      if(NOT case MATCHES "^DISABLED_")
        list(APPEND cases_${suite} "${case}")
      endif()
    endif()
  endforeach()

  foreach(suite IN LISTS suites)
    if(suite IN_LIST ARG_PER_CASE OR "*" IN_LIST ARG_PER_CASE)
      foreach(case IN LISTS cases_${suite})
        _ostrel_add_suite_test("${ARG_PREFIX}.${suite}.${case}" "${suite}.${case}" 1)
      endforeach()
    else()
      list(LENGTH cases_${suite} count)
      if(count GREATER 0)
        _ostrel_add_suite_test("${ARG_PREFIX}.${suite}" "${suite}.*" ${count})
      endif()
    endif()
  endforeach()
  file(WRITE "${ARG_OUTPUT}" "${script}")
endfunction()

cmake_policy(POP)
