# ostrel_add_library(<subsystem> LINKS <targets...>)
# Every .cpp/.h under src/<subsystem>/ forms the static library ostrel_<subsystem>.
function(ostrel_add_library sub)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_library(ostrel_${sub} STATIC ${sources})
  target_include_directories(ostrel_${sub} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(ostrel_${sub} PUBLIC ${ARG_LINKS})
endfunction()

# ostrel_add_tests(<subsystem> LINKS <targets...>)
# Every .cpp under tests/<subsystem>/ forms one GoogleTest binary registered with CTest.
function(ostrel_add_tests sub)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_executable(${sub}_tests ${sources})
  target_link_libraries(${sub}_tests PRIVATE ostrel_${sub} ostrel_testsupport ${ARG_LINKS})
  target_compile_definitions(${sub}_tests PRIVATE OSTREL_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data")
  gtest_discover_tests(${sub}_tests
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300
    DISCOVERY_TIMEOUT 60)
endfunction()
