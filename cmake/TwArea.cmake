# Headers nearly every translation unit parses: compiled once per target.
# The widget headers go only to targets that link the widgets module.
set(TW_PCH_HEADERS
    <algorithm> <atomic> <functional> <memory> <mutex> <optional> <string> <vector>
    <QObject> <QString> <QStringList> <QByteArray> <QList> <QHash> <QMap> <QVariant>
    <QPointer> <QTimer> <QFileInfo> <QDir> <QDateTime>)
set(TW_PCH_WIDGET_HEADERS <QWidget> <QPainter> <QLabel> <QBoxLayout>)

# Sets <out> to TRUE when any of <libs>, or what they link in turn, is Qt6::Widgets.
function(tw_links_widgets out)
  set(pending ${ARGN})
  set(seen "")
  while(pending)
    list(POP_FRONT pending lib)
    if(lib STREQUAL "Qt6::Widgets")
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
    if(TARGET ${lib} AND NOT lib IN_LIST seen)
      list(APPEND seen ${lib})
      get_target_property(type ${lib} TYPE)
      get_target_property(more ${lib} INTERFACE_LINK_LIBRARIES)
      if(more)
        list(APPEND pending ${more})
      endif()
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(more ${lib} LINK_LIBRARIES)
        if(more)
          list(APPEND pending ${more})
        endif()
      endif()
    endif()
  endwhile()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# One precompiled header per kind of target, shared by every target of that
# kind: a header compiled once per target costs some 160 MB each, and a tree
# with fifty of them outgrows a small disk.
function(tw_pch_carrier carrier)
  if(TARGET ${carrier})
    return()
  endif()
  cmake_parse_arguments(C "" "" "HEADERS;LIBS" ${ARGN})
  set(stub ${CMAKE_BINARY_DIR}/pch/${carrier}.cpp)
  # Written only when it differs: a new time stamp on every configure would
  # rebuild the shared header and with it every object of the tree.
  file(CONFIGURE OUTPUT ${stub} CONTENT "// carries the shared precompiled header\n")
  add_library(${carrier} STATIC ${stub})
  set_target_properties(${carrier} PROPERTIES AUTOMOC OFF)
  # -pthread as every user of the header is built with (it defines _REENTRANT).
  target_compile_options(${carrier} PRIVATE -pthread)
  target_link_libraries(${carrier} PRIVATE ${C_LIBS} Threads::Threads)
  target_precompile_headers(${carrier} PRIVATE ${C_HEADERS})
  if(TW_PCH_LAUNCHER)
    set_target_properties(${carrier} PROPERTIES CXX_COMPILER_LAUNCHER "${TW_PCH_LAUNCHER}")
  endif()
endfunction()

# tw_precompile(<target> [TEST]): the target reuses its kind's header.
function(tw_precompile target)
  cmake_parse_arguments(P "TEST" "" "" ${ARGN})
  get_target_property(libs ${target} LINK_LIBRARIES)
  tw_links_widgets(widgets ${libs})
  if(P_TEST)
    tw_pch_carrier(tw_pch_tests
      HEADERS ${TW_PCH_HEADERS} ${TW_PCH_WIDGET_HEADERS} <QTemporaryDir> <gtest/gtest.h>
      LIBS Qt6::Widgets Qt6::Test GTest::gtest)
    set(carrier tw_pch_tests)
  elseif(widgets)
    tw_pch_carrier(tw_pch_widgets
      HEADERS ${TW_PCH_HEADERS} ${TW_PCH_WIDGET_HEADERS} LIBS Qt6::Widgets)
    set(carrier tw_pch_widgets)
  else()
    tw_pch_carrier(tw_pch_core HEADERS ${TW_PCH_HEADERS} LIBS Qt6::Core)
    set(carrier tw_pch_core)
  endif()
  target_precompile_headers(${target} REUSE_FROM ${carrier})
endfunction()

# tw_area(<target> DIR <dir> [DEPS <libs...>])
# Builds every .cpp/.h under <dir> (except main.cpp files) into one static library.
function(tw_area target)
  cmake_parse_arguments(A "" "DIR" "DEPS;EXCLUDE" ${ARGN})
  if(NOT A_DIR)
    set(A_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${A_DIR}/*.cpp ${A_DIR}/*.h ${A_DIR}/*.qrc)
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  foreach(ex ${A_EXCLUDE})
    list(FILTER srcs EXCLUDE REGEX "^${A_DIR}/${ex}/")
  endforeach()
  if(NOT srcs)
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${target}_empty.cpp)
    file(WRITE ${stub} "// this area has no sources yet\n")
    set(srcs ${stub})
  endif()
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  target_link_libraries(${target} PUBLIC ${A_DEPS})
  tw_precompile(${target})
endfunction()

# tw_path_definitions(<target> FILES <sources...> DEFINITIONS <NAME=value...>)
# Definitions that name a path of this checkout or build, given only to the
# sources that read them: on every object of a target they would keep the
# compiler cache from sharing any of its objects between checkouts.
function(tw_path_definitions target)
  cmake_parse_arguments(P "" "" "FILES;DEFINITIONS" ${ARGN})
  set(files)
  foreach(f ${P_FILES})
    cmake_path(ABSOLUTE_PATH f BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND files ${f})
  endforeach()
  set_property(SOURCE ${files} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_DEFINITIONS ${P_DEFINITIONS})
endfunction()

# tw_module_on_demand(<module> FOR <target> SOURCES <files...> LIBS <libs...>
#                     LOADER <source> DEFINITION <NAME>)
# A module the apps open with dlopen on first use, so the libraries behind
# it are not mapped at start: built beside the others in lib/, its build
# path given to the one source of <target> that loads it.
function(tw_module_on_demand module)
  cmake_parse_arguments(M "" "FOR;LOADER;DEFINITION" "SOURCES;LIBS" ${ARGN})
  add_library(${module} MODULE ${M_SOURCES})
  target_include_directories(${module} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${module} PRIVATE ${M_LIBS})
  target_compile_options(${module} PRIVATE -Wall -Wextra)
  set_target_properties(${module} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib
    CXX_VISIBILITY_PRESET hidden)
  tw_path_definitions(${M_FOR} FILES ${M_LOADER}
    DEFINITIONS ${M_DEFINITION}="$<TARGET_FILE:${module}>")
  add_dependencies(${M_FOR} ${module})
endfunction()

# tw_test(<target> DIR <dir> [DEPS <libs...>] [TIMEOUT <seconds>])
# One GoogleTest executable per area; each test becomes a CTest entry.
function(tw_test target)
  cmake_parse_arguments(A "" "DIR;TIMEOUT" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${A_DIR}/*.cpp ${A_DIR}/*.h)
  list(FILTER srcs EXCLUDE REGEX "/(gallery|programs)/")
  if(NOT srcs)
    return()
  endif()
  add_executable(${target} ${srcs})
  target_link_libraries(${target} PRIVATE tw_testsupport ${A_DEPS})
  tw_precompile(${target} TEST)
  # Sanitized code runs several times slower: the longest randomized
  # comparisons take four minutes there on a loaded machine, and listing the
  # tests starts the whole program.
  if(TW_SANITIZE)
    set(timeout 900)
    set(discovery 180)
  else()
    set(timeout 300)
    set(discovery 60)
  endif()
  if(A_TIMEOUT AND A_TIMEOUT GREATER timeout)
    set(timeout ${A_TIMEOUT})
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT ${discovery}
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT ${timeout})
endfunction()
