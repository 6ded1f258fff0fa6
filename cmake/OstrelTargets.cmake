# ostrel_add_library(<name> [VIEW] LINKS <targets...>)
# Every .cpp/.h under the calling folder forms the static library ostrel_<name>, except a views/ folder
# below it: a core subsystem's panels are a library of their own there (src/<sub>/views/CMakeLists.txt
# calls ostrel_add_library(<sub>_views VIEW ...)). VIEW marks a view library: it links the UI kit, the
# store and core libraries but never another view library or the shell, and its sources never reach
# into the catalog's SQL layer. tests/ui checks both for every library marked so.
function(ostrel_add_library sub)
  cmake_parse_arguments(ARG "VIEW" "" "LINKS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  set(own "")
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH relative ${CMAKE_CURRENT_SOURCE_DIR} ${source})
    if(NOT relative MATCHES "^views/")
      list(APPEND own ${source})
    endif()
  endforeach()
  add_library(ostrel_${sub} STATIC ${own})
  target_include_directories(ostrel_${sub} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(ostrel_${sub} PUBLIC ${ARG_LINKS})
  set_property(GLOBAL APPEND PROPERTY OSTREL_LIBRARIES ostrel_${sub})
  if(ARG_VIEW)
    set_property(GLOBAL APPEND PROPERTY OSTREL_VIEW_LIBRARIES ostrel_${sub})
  endif()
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
