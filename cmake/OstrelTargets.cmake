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
# Every .cpp under tests/<subsystem>/ forms one GoogleTest binary registered with CTest, a test per
# suite (cmake/OstrelTestSuites.cmake).
function(ostrel_add_tests sub)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_executable(${sub}_tests ${sources})
  target_link_libraries(${sub}_tests PRIVATE ostrel_${sub} ostrel_testsupport ${ARG_LINKS})
  target_compile_definitions(${sub}_tests PRIVATE OSTREL_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data")
  ostrel_add_test_suites(${sub}_tests)
endfunction()

# ---------------------------------------------------------------------------------------------------
# Build speed. A clean build (CI starts from an empty folder and an empty compiler cache) spends most
# of its time parsing the same standard, Qt and GoogleTest headers in every source file, emitting the
# same inline code again per file and linking large binaries. What follows cuts those repeated costs
# for every target of the tree, including libraries and tests added later, without a line in their
# own CMakeLists.txt. Each measure has a switch to turn it off.

option(OSTREL_PCH "Precompile the standard library, Qt and GoogleTest headers, shared between targets" ON)
option(OSTREL_CCACHE "Compile through ccache when it is installed" ON)
set(OSTREL_LINKER "auto" CACHE STRING "Linker: auto (mold, else lld, when installed), mold, lld, gold or system")
set_property(CACHE OSTREL_LINKER PROPERTY STRINGS auto mold lld gold system)
set(OSTREL_DEBUG_INFO "full" CACHE STRING
    "Debug information of RelWithDebInfo and Debug builds: full (-g), or lines (-g1: file and line in backtraces and sanitizer reports, no variables)")
set_property(CACHE OSTREL_DEBUG_INFO PROPERTY STRINGS full lines)
set(OSTREL_TEST_OPTIMIZATION "-O1" CACHE STRING
    "Optimisation of the test binaries' own code in RelWithDebInfo builds (the libraries they test keep -O2); empty: the build type's")
option(OSTREL_UNITY_BUILD "Compile each target's sources in batches (unity build)" ON)
set(OSTREL_UNITY_BATCH_SIZE 8 CACHE STRING "Source files per unity batch")

# Debug information is a good part of what the compiler writes and the linker reads. A build that is
# only tested (CI) needs file and line for its backtraces, not variables for a debugger.
if(OSTREL_DEBUG_INFO STREQUAL "lines")
  add_compile_options($<$<CONFIG:RelWithDebInfo,Debug>:-g1>)
elseif(NOT OSTREL_DEBUG_INFO STREQUAL "full")
  message(FATAL_ERROR "OSTREL_DEBUG_INFO is full or lines, not ${OSTREL_DEBUG_INFO}")
endif()

# Unity batches: the sources of a target are compiled a few at a time as one unit, so the inline code
# and templates they share are compiled once per batch. Names at file scope (anonymous namespaces,
# statics) must therefore be unique within a target; a file that cannot follow that is left out
# with SKIP_UNITY_BUILD_INCLUSION. Batches follow the file list, so adding a file can bring two old
# ones together: OSTREL_UNITY_BATCH_SIZE=0 (one unit per target) shows every clash at once.
set(CMAKE_UNITY_BUILD ${OSTREL_UNITY_BUILD})
set(CMAKE_UNITY_BUILD_BATCH_SIZE ${OSTREL_UNITY_BATCH_SIZE})
if(OSTREL_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC takes a source included into a batch for a header, and a test fixture in an anonymous
  # namespace for a header's type that every including file would see differently.
  add_compile_options(-Wno-subobject-linkage)
endif()

# Sources (relative to the repository) compiled on their own, outside the unity batches, because a
# name at their file scope is also used by another source of the same target, or a `using namespace`
# of an earlier source in the batch makes one of their names ambiguous. Renaming or sharing the
# helper is the better fix; a file leaves this list when that is done.
set(OSTREL_UNITY_EXCLUDED
    src/browser/FolderActionBar.cpp   # cssColor, as in EmptyState.cpp
    src/inspector/LineageField.cpp    # libraryRoot, as in InspectorContent.cpp
    tests/import/test_thumbnails.cpp  # Folder, also a name in the import service
    # The shared main() of the test binaries stays an archive member of its own, so a binary with a
    # main() of its own still takes the rest of the test support library without it.
    tests/support/TestMain.cpp
)

# moc reads only our own headers, so a target's moc step need not wait until every library it links
# is built; without this the libraries would build one after another, however many cores there are.
set(CMAKE_AUTOGEN_ORIGIN_DEPENDS OFF)

# ccache. GCC's precompiled headers are cacheable only with this sloppiness (the header is included
# with -include, which ccache requires); it is set here so that a launcher given on the command line
# (-DCMAKE_CXX_COMPILER_LAUNCHER=ccache) gets it too instead of compiling every unit uncached.
if(OSTREL_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(OSTREL_CCACHE_PROGRAM ccache)
  if(OSTREL_CCACHE_PROGRAM)
    set(CMAKE_CXX_COMPILER_LAUNCHER ${OSTREL_CCACHE_PROGRAM})
  endif()
endif()
if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "(^|/)ccache$")
  set(CMAKE_CXX_COMPILER_LAUNCHER
      env CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      ${CMAKE_CXX_COMPILER_LAUNCHER})
endif()

# Linker. GNU ld spends seconds on each of the many binaries that pull in Qt WebEngine and the
# subsystem libraries; mold (or lld) links the same in a fraction of that.
include(CheckLinkerFlag)
set(ostrel_linkers "")
if(OSTREL_LINKER STREQUAL "auto")
  set(ostrel_linkers mold lld)
elseif(NOT OSTREL_LINKER STREQUAL "system")
  set(ostrel_linkers ${OSTREL_LINKER})
endif()
foreach(linker IN LISTS ostrel_linkers)
  check_linker_flag(CXX "-fuse-ld=${linker}" OSTREL_HAS_LINKER_${linker})
  if(OSTREL_HAS_LINKER_${linker})
    add_link_options("-fuse-ld=${linker}")
    message(STATUS "Linking with ${linker}")
    break()
  elseif(NOT OSTREL_LINKER STREQUAL "auto")
    message(FATAL_ERROR "OSTREL_LINKER=${OSTREL_LINKER}, but the compiler cannot link with it")
  endif()
endforeach()

# Precompiled headers by what a target sees. A target gets the headers of the Qt modules it links
# (Core and Gui, or Widgets as well) and GoogleTest when it links it, never more: a core library
# must not compile against widgets it does not link. One small target per such set builds the
# header once and every other target reuses it (REUSE_FROM); all targets share the same compiler
# flags (Qt's -fPIC, the build type's, the sanitizers'), which GCC checks before it uses one.
set(OSTREL_PCH_STD
    <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstring> <functional> <map> <memory>
    <mutex> <optional> <string> <string_view> <thread> <unordered_map> <utility> <vector>)
set(OSTREL_PCH_GUI
    <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QJsonArray>
    <QJsonDocument> <QJsonObject> <QObject> <QPointer> <QSet> <QSettings> <QStandardPaths> <QString>
    <QStringList> <QTemporaryDir> <QThread> <QTimer> <QUrl> <QVariant>
    <QColor> <QGuiApplication> <QImage> <QPainter> <QPainterPath>)
set(OSTREL_PCH_WIDGETS
    <QApplication> <QHBoxLayout> <QLabel> <QLineEdit> <QMenu> <QPushButton> <QToolButton>
    <QVBoxLayout> <QWidget>)
set(OSTREL_PCH_GTEST <gtest/gtest.h>)

# The targets a target's compiler sees through its links: its own links, then what each of those
# passes on publicly (a static library's private links are link-only and add no headers).
function(_ostrel_visible_links target out)
  get_target_property(queue ${target} LINK_LIBRARIES)
  if(NOT queue)
    set(queue "")
  endif()
  set(seen "")
  while(queue)
    list(POP_FRONT queue item)
    if(item MATCHES "^\\$<" OR NOT TARGET ${item} OR item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    get_target_property(aliased ${item} ALIASED_TARGET)
    if(aliased)
      list(APPEND queue ${aliased})
    endif()
    get_target_property(interface ${item} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND queue ${interface})
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Every target defined in <dir> and the folders below it.
function(_ostrel_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    _ostrel_targets_below(${subdir} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Called once at the end of the top-level CMakeLists.txt, when every target exists.
function(ostrel_finish_targets)
  _ostrel_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$" OR target MATCHES "^ostrel_pch_")
      continue()
    endif()
    # The screenshot galleries are only ever run by scripts/screenshots, which builds each by name; a
    # build that is only tested (CI) leaves them out of its default target.
    if(target MATCHES "_gallery$" AND NOT OSTREL_BUILD_GALLERIES)
      set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
    endif()
    # A header check compiles each header alone, so that a header missing an include fails there.
    if(target MATCHES "_header_check$")
      set_target_properties(${target} PROPERTIES UNITY_BUILD OFF DISABLE_PRECOMPILE_HEADERS ON)
      continue()
    endif()
    _ostrel_visible_links(${target} links)
    set(tests OFF)
    if("GTest::gtest" IN_LIST links OR "GTest::GTest" IN_LIST links)
      set(tests ON)
      _ostrel_optimise_as_tests(${target})
    endif()
    if(OSTREL_PCH)
      _ostrel_reuse_precompiled_headers(${target} "${links}" ${tests})
      _ostrel_moc_unit_without_pch(${target})
    endif()
    if(OSTREL_UNITY_BUILD)
      _ostrel_exclude_from_unity(${target})
    endif()
  endforeach()
endfunction()

# A target's moc unit is compiled without the precompiled header. Loading a 170-190 MB header costs
# 7-9 CPU seconds per unit, about what parsing the headers it replaces costs in a unity batch, while
# most moc units are empty (tests and benchmarks declare no QObject) and compile in a tenth of a second
# without it; the others take as long either way.
function(_ostrel_moc_unit_without_pch target)
  get_target_property(automoc ${target} AUTOMOC)
  if(NOT automoc)
    return()
  endif()
  get_target_property(binary_dir ${target} BINARY_DIR)
  set_source_files_properties(${binary_dir}/${target}_autogen/mocs_compilation.cpp TARGET_DIRECTORY ${target}
                              PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()

function(_ostrel_exclude_from_unity target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  foreach(source IN LISTS sources)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} OUTPUT_VARIABLE path)
    cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE relative)
    if(relative IN_LIST OSTREL_UNITY_EXCLUDED)
      set_source_files_properties(${path} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# GoogleTest's assertion macros make test sources the most expensive to optimise, for code that
# only calls into the libraries under test; those keep the build type's optimisation.
function(_ostrel_optimise_as_tests target)
  if(OSTREL_TEST_OPTIMIZATION)
    target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:${OSTREL_TEST_OPTIMIZATION}>)
  endif()
endfunction()

function(_ostrel_reuse_precompiled_headers target links tests)
  # Qt's generated resource units need no headers; a target with headers of its own keeps them.
  get_target_property(disabled ${target} DISABLE_PRECOMPILE_HEADERS)
  get_target_property(own ${target} PRECOMPILE_HEADERS)
  get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
  if(disabled OR own OR reused OR target MATCHES "_resources_[0-9]+$")
    return()
  endif()
  set(headers ${OSTREL_PCH_STD})
  if("Qt6::Widgets" IN_LIST links)
    set(kind widgets)
    list(APPEND headers ${OSTREL_PCH_GUI} ${OSTREL_PCH_WIDGETS})
  elseif("Qt6::Gui" IN_LIST links)
    set(kind gui)
    list(APPEND headers ${OSTREL_PCH_GUI})
  else()
    # Only small helpers see no Qt Gui; the standard headers alone would save them little.
    return()
  endif()
  if(tests)
    string(APPEND kind _gtest)
    list(APPEND headers ${OSTREL_PCH_GTEST})
  endif()
  set(owner ostrel_pch_${kind})
  if(NOT TARGET ${owner})
    set(source ${PROJECT_BINARY_DIR}/ostrel_pch/${kind}.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "// Builds the precompiled header the other targets reuse.\n")
    add_library(${owner} OBJECT ${source})
    set_target_properties(${owner} PROPERTIES AUTOMOC OFF UNITY_BUILD OFF)
    if(kind MATCHES "^widgets")
      target_link_libraries(${owner} PRIVATE Qt6::Widgets)
    else()
      target_link_libraries(${owner} PRIVATE Qt6::Gui)
    endif()
    if(tests)
      target_link_libraries(${owner} PRIVATE GTest::gtest)
      _ostrel_optimise_as_tests(${owner})
    endif()
    target_precompile_headers(${owner} PRIVATE ${headers})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${owner})
endfunction()
