cmake_minimum_required(VERSION 3.25)

# Installs the build into an empty prefix and checks the freedesktop layout; the desktop entry is
# validated with desktop-file-validate when that tool is installed (Debian: desktop-file-utils).
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed (${rc}):\n${out}\n${err}")
endif()

foreach(path bin/ostrel share/applications/ostrel.desktop share/icons/hicolor/scalable/apps/ostrel.svg
             share/icons/hicolor/256x256/apps/ostrel.png)
  if(NOT EXISTS ${PREFIX}/${path})
    message(FATAL_ERROR "install left out ${path}")
  endif()
endforeach()
# find_program only accepts executable files.
find_program(INSTALLED ostrel PATHS ${PREFIX}/bin NO_DEFAULT_PATH NO_CACHE)
if(NOT INSTALLED)
  message(FATAL_ERROR "bin/ostrel is not executable")
endif()

# The PNG must really be 256×256: the IHDR chunk holds width and height as big-endian 32-bit numbers
# right after the 8-byte signature and the chunk's length and type.
file(READ ${PREFIX}/share/icons/hicolor/256x256/apps/ostrel.png header LIMIT 24 HEX)
if(NOT header STREQUAL "89504e470d0a1a0a0000000d494844520000010000000100")
  message(FATAL_ERROR "the 256x256 icon is not a 256×256 PNG (header ${header})")
endif()

# Read whole: the entry's values hold semicolons, which a CMake list would split.
file(READ ${PREFIX}/share/applications/ostrel.desktop entry)
foreach(line "Name=Ostrel" "Exec=ostrel" "Icon=ostrel" "Categories=Graphics\\;Viewer\\;")
  if(NOT entry MATCHES "(^|\n)${line}\n")
    message(FATAL_ERROR "the desktop entry lacks the line \"${line}\"")
  endif()
endforeach()

find_program(VALIDATE desktop-file-validate)
if(VALIDATE)
  execute_process(COMMAND ${VALIDATE} ${PREFIX}/share/applications/ostrel.desktop
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
    message(FATAL_ERROR "desktop-file-validate rejects the entry:\n${out}\n${err}")
  endif()
else()
  message(STATUS "desktop-file-validate is not installed; the entry's syntax was not checked")
endif()
