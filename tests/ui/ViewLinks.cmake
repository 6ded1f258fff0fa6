# The link graph of our libraries, as configured (GRAPH, written by tests/ui/CMakeLists.txt): no view
# library reaches another view library (the shell included) through its links, direct or not, and the
# UI kit links nothing but Qt's widgets and SVG. Run by ctest as ui.view_libraries_link_no_view; fails
# naming each offending chain.
cmake_policy(VERSION 3.25)
include(${GRAPH})

list(LENGTH VIEW_LIBRARIES view_count)
if(view_count LESS 5)
  message(FATAL_ERROR "expected the view libraries (shell, browser, sidebar, filters, inspector), got: ${VIEW_LIBRARIES}")
endif()

set(failures "")
foreach(view IN LISTS VIEW_LIBRARIES)
  # Breadth first over the links; `via_<lib>` remembers the chain that first reached each library.
  set(seen "")
  set(queue ${LINKS_${view}})
  foreach(first IN LISTS queue)
    set(via_${first} "${view} -> ${first}")
  endforeach()
  while(queue)
    list(POP_FRONT queue next)
    if(next IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${next})
    if(next IN_LIST VIEW_LIBRARIES)
      string(APPEND failures "${via_${next}}\n")
    endif()
    foreach(further IN LISTS LINKS_${next})
      if(NOT DEFINED via_${further})
        set(via_${further} "${via_${next}} -> ${further}")
      endif()
      list(APPEND queue ${further})
    endforeach()
  endwhile()
endforeach()

foreach(link IN LISTS UI_LINKS)
  if(NOT link MATCHES "^Qt6::(Core|Gui|Widgets|Svg)$")
    string(APPEND failures "ostrel_ui -> ${link}\n")
  endif()
endforeach()

if(failures)
  # Printed as they are (an error message would be re-wrapped), then the failure.
  message(NOTICE "${failures}")
  message(FATAL_ERROR "view libraries link past the UI kit, the store and the core (the chains above)")
endif()
message(STATUS "${view_count} view libraries and the UI kit checked")
