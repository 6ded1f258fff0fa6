cmake_minimum_required(VERSION 3.25)

# Runs the program twice with an empty home and runtime folder, each time until its main window has
# painted, then through the quit sequence: the first run creates the default library, the second
# opens it again (the single-instance lock of the first run must have been released, or the second
# would hand over without painting). Each run must leave the library lock released.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/home ${WORK}/runtime)
file(CHMOD ${WORK}/runtime DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(env QT_QPA_PLATFORM=offscreen HOME=${WORK}/home XDG_RUNTIME_DIR=${WORK}/runtime
        --unset=XDG_DATA_HOME --unset=XDG_CONFIG_HOME --unset=XDG_CACHE_HOME)
foreach(run first second)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${env} ${PROGRAM} --quit-after-first-paint
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${run} run exited with ${rc}\n${out}\n${err}")
  endif()
  if(NOT out MATCHES "first-paint rss-kb=[0-9]+")
    message(FATAL_ERROR "${run} run did not paint its main window:\n${out}\n${err}")
  endif()
  file(READ ${WORK}/home/.local/share/Ostrel/DefaultLibrary/.ostrel-lock lock)
  if(NOT lock MATCHES "\"released\":true")
    message(FATAL_ERROR "${run} run left the library lock held:\n${lock}")
  endif()
endforeach()
if(NOT EXISTS ${WORK}/home/.local/share/Ostrel/DefaultLibrary/library.sqlite)
  message(FATAL_ERROR "no catalog was created under the fresh home")
endif()
