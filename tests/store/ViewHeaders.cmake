# Views act through the store's domains, never on the catalog, and never through another view. Checks
# the text of:
# - the store headers views include (LibraryStore.h, every domain header and the small headers beside
#   them): no type of the SQL layer, neither it nor the store's internal header included;
# - every source and header of every view library (VIEWS: "<folder under src>" entries): the same, nor
#   the catalog's row mapping, nor a header of another view library or of the application;
# - every source and header of the UI kit (UI_DIR): only its own headers and the header-only log line.
# Run by ctest as store.view_headers_name_no_sql; fails with the offending lines.
cmake_policy(VERSION 3.25)
set(sql_layer "sql::|#include \"catalog/sql/|#include \"catalog/LibraryDatabase\\.h\"|#include \"store/StoreInternal\\.h\"|#include \"catalog/[A-Za-z]*Queries\\.h\"")
set(failures "")

function(check_lines file pattern)
  file(STRINGS "${file}" lines REGEX "${pattern}")
  foreach(line IN LISTS lines)
    string(APPEND failures "${file}: ${line}\n")
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

file(GLOB headers "${STORE_DIR}/*.h")
list(FILTER headers EXCLUDE REGEX "/StoreInternal\\.h$")
list(LENGTH headers store_count)
if(store_count LESS 18)
  message(FATAL_ERROR "expected LibraryStore.h and the domain headers in ${STORE_DIR}, found ${store_count}")
endif()
foreach(header IN LISTS headers)
  check_lines("${header}" "${sql_layer}")
endforeach()

string(REPLACE "|" ";" VIEWS "${VIEWS}")
list(LENGTH VIEWS view_count)
if(view_count LESS 5)
  message(FATAL_ERROR "expected the view libraries (shell, browser, sidebar, filters, inspector), got: ${VIEWS}")
endif()
set(view_files 0)
foreach(view IN LISTS VIEWS)
  # The other views' include prefixes and the application's are out of reach of this one.
  set(others "app/")
  foreach(other IN LISTS VIEWS)
    if(NOT other STREQUAL view)
      string(APPEND others "|${other}/")
    endif()
  endforeach()
  file(GLOB_RECURSE files "${SRC_DIR}/${view}/*.h" "${SRC_DIR}/${view}/*.cpp")
  foreach(file IN LISTS files)
    # A views/ folder below a view's own folder is a library of its own, checked in its turn.
    file(RELATIVE_PATH relative "${SRC_DIR}/${view}" "${file}")
    if(relative MATCHES "^views/")
      continue()
    endif()
    math(EXPR view_files "${view_files} + 1")
    check_lines("${file}" "${sql_layer}|#include \"catalog/RecordRows\\.h\"|#include \"(${others})")
  endforeach()
endforeach()

file(GLOB_RECURSE ui_files "${UI_DIR}/*.h" "${UI_DIR}/*.cpp")
list(LENGTH ui_files ui_count)
if(ui_count LESS 10)
  message(FATAL_ERROR "expected the UI kit's sources in ${UI_DIR}, found ${ui_count}")
endif()
foreach(file IN LISTS ui_files)
  file(STRINGS "${file}" includes REGEX "^#include \"")
  foreach(line IN LISTS includes)
    if(NOT line MATCHES "^#include \"(ui/[A-Za-z]+\\.h|platform/Log\\.h)\"")
      string(APPEND failures "${file}: ${line}\n")
    endif()
  endforeach()
endforeach()

if(failures)
  # Printed as they are (an error message would be re-wrapped), then the failure.
  message(NOTICE "${failures}")
  message(FATAL_ERROR "views reach past the store and the UI kit (the lines above)")
endif()
message(STATUS "${store_count} view-facing store headers, ${view_files} view files of ${view_count} libraries "
               "and ${ui_count} UI kit files checked")
