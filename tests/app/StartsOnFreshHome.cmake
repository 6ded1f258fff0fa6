cmake_minimum_required(VERSION 3.25)

# Runs the program twice with an empty home and runtime folder: the first run creates the default
# library and exits 0; the second finds it and exits 0 as well (the single-instance lock of the first
# run must have been released, or the second would hand over instead of reporting).
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/home ${WORK}/runtime)
file(CHMOD ${WORK}/runtime DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(env QT_QPA_PLATFORM=offscreen HOME=${WORK}/home XDG_RUNTIME_DIR=${WORK}/runtime
        --unset=XDG_DATA_HOME --unset=XDG_CONFIG_HOME --unset=XDG_CACHE_HOME)
foreach(run first second)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${env} ${PROGRAM}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${run} run exited with ${rc}\n${out}\n${err}")
  endif()
  if(NOT out MATCHES "Default library: .*/Ostrel/DefaultLibrary \\(0 items, writable\\)")
    message(FATAL_ERROR "${run} run did not report the new default library:\n${out}\n${err}")
  endif()
endforeach()
if(NOT EXISTS ${WORK}/home/.local/share/Ostrel/DefaultLibrary/library.sqlite)
  message(FATAL_ERROR "no catalog was created under the fresh home")
endif()
