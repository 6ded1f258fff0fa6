# ostrel_add_test_suites(<target> [ENVIRONMENT <VAR=value>...] [PER_CASE <suite>...])
#
# Registers a GoogleTest binary with CTest as one test per suite, each running `<binary>
# --gtest_filter=<Suite>.*`. Most of a test process's time is the dynamic loader mapping and
# relocating the hundred and more shared libraries the binaries link (Qt, FFmpeg, OpenCV…), a third
# of a second each time, so a process per case spent most of the suite starting processes.
#
# Like gtest_discover_tests in its PRE_TEST mode, the suites are listed when CTest starts (and again
# only after the binary was rebuilt), not as a step of the build. Every test runs in the binary's
# build folder with ENVIRONMENT (offscreen by default) and a timeout of 300 s. A suite whose cases all
# skip shows as skipped (the test programs' main tells CTest so, see tests/support/TestRun.h); the
# same main fails a suite that ran another number of cases than the listing has, so no case goes
# unrun. Parameterised suites are suites of their own, named as the listing shows them
# (Prefix/Suite, Suite/0).
#
# Tests are named <binary>.<Suite> without the binary's "_tests" (store.ImportTest, ui.Palette), as
# two binaries may hold suites of the same name.
#
# PER_CASE names the suites that still run a process per case, each as <binary>.<Suite>.<Case>: only
# for a suite whose cases cannot share a process, with the reason next to the call.
# -DOSTREL_TEST_PROCESS_PER_CASE=ON runs every suite that way, e.g. to find a case that depends on
# what an earlier one left behind.
option(OSTREL_TEST_PROCESS_PER_CASE "Run each GoogleTest case in a process of its own (slower; one process per suite otherwise)" OFF)

set(_OSTREL_TEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/OstrelTestSuitesList.cmake)

function(ostrel_add_test_suites target)
  cmake_parse_arguments(ARG "" "" "ENVIRONMENT;PER_CASE" ${ARGN})
  if(NOT ARG_ENVIRONMENT)
    set(ARG_ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
  set(per_case ${ARG_PER_CASE})
  if(OSTREL_TEST_PROCESS_PER_CASE)
    set(per_case "*")
  endif()
  string(REGEX REPLACE "_tests$" "" prefix "${target}")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  set(tests_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_tests.cmake")
  set(executable "$<TARGET_FILE:${target}>")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"if(EXISTS [==[${executable}]==])
  if(NOT EXISTS [==[${tests_file}]==] OR
     NOT [==[${tests_file}]==] IS_NEWER_THAN [==[${executable}]==] OR
     NOT [==[${tests_file}]==] IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\" OR
     NOT [==[${tests_file}]==] IS_NEWER_THAN [==[${_OSTREL_TEST_SUITES_SCRIPT}]==])
    include([==[${_OSTREL_TEST_SUITES_SCRIPT}]==])
    ostrel_write_suite_tests(
      EXECUTABLE [==[${executable}]==]
      PREFIX [==[${prefix}]==]
      WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==]
      ENVIRONMENT [==[${ARG_ENVIRONMENT}]==]
      PER_CASE [==[${per_case}]==]
      OUTPUT [==[${tests_file}]==])
  endif()
  include([==[${tests_file}]==])
else()
  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
