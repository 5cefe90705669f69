# Precompiled headers: the standard and third-party headers most files include are parsed once
# per library instead of once per file. A precompiled header is only used by files compiled with
# the same definitions, so the test files share one per set of linked libraries. Off with a
# compiler launcher: ccache already caches whole compiles and does not cache files that use one.
if(CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_DISABLE_PRECOMPILE_HEADERS ON)
endif()

# tandrel_precompile(<target> [HEADERS <headers...>])
function(tandrel_precompile target)
  cmake_parse_arguments(P "" "" "HEADERS" ${ARGN})
  target_precompile_headers(${target} PRIVATE
    <algorithm> <chrono> <filesystem> <functional> <map> <memory> <mutex> <optional>
    <string> <string_view> <vector> <nlohmann/json.hpp> ${P_HEADERS})
endfunction()

# The test files of one set of libraries share the precompiled header of a small host target.
function(tandrel_use_test_pch target libs)
  if(CMAKE_DISABLE_PRECOMPILE_HEADERS)
    return()
  endif()
  string(MAKE_C_IDENTIFIER "${libs}" key)
  set(host tandrel_test_pch_${key})
  if(NOT TARGET ${host})
    set(host_source ${CMAKE_BINARY_DIR}/test_pch_host.cpp)
    if(NOT EXISTS ${host_source})
      file(WRITE ${host_source} "")
    endif()
    add_library(${host} OBJECT ${host_source})
    target_link_libraries(${host} PRIVATE ${libs} GTest::gtest GTest::gmock Threads::Threads)
    tandrel_precompile(${host} HEADERS <atomic> <fstream> <thread> <gtest/gtest.h> <gmock/gmock.h>)
  endif()
  target_precompile_headers(${target} REUSE_FROM ${host})
endfunction()

# tandrel_add_test(NAME <name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [CONCURRENCY])
# A test binary registered with CTest through gtest_discover_tests.
# CONCURRENCY marks suites that also run under ThreadSanitizer; in the TSan build only those are built.
include(GoogleTest)
function(tandrel_add_test)
  cmake_parse_arguments(T "CONCURRENCY" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  if(TANDREL_TSAN AND NOT T_CONCURRENCY)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  tandrel_use_test_pch(${T_NAME} "${T_LIBS}")
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # One label per test: a list would be split into separate property arguments by
  # gtest_discover_tests. Concurrency suites are labelled "concurrency" (the TSan run selects them).
  if(T_CONCURRENCY)
    # The ThreadSanitizer build builds this target only: the concurrency suites and what they run.
    if(NOT TARGET concurrency_suites)
      add_custom_target(concurrency_suites)
    endif()
    add_dependencies(concurrency_suites ${T_NAME})
    set(label concurrency)
  elseif(T_LABELS)
    list(GET T_LABELS 0 label)
  else()
    set(label unit)
  endif()
  # A cross-built test is listed when CTest runs (through the emulator, Wine), not at build time.
  if(CMAKE_CROSSCOMPILING)
    set(discovery PRE_TEST)
  else()
    set(discovery POST_BUILD)
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE ${discovery}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES LABELS ${label} ENVIRONMENT "TANDREL_BIN_DIR=${CMAKE_BINARY_DIR}/bin"
    DISCOVERY_TIMEOUT 60)
endfunction()

# tandrel_os_sources(<variable>)
# The operating system picks one file of each pair: name_posix.cpp everywhere but Windows,
# name_windows.cpp on Windows. A *_windows.cpp file without a *_posix.cpp twin is portable code
# about Windows (the update script's text) and stays in every build.
function(tandrel_os_sources variable)
  set(kept)
  foreach(source IN LISTS ${variable})
    get_filename_component(name ${source} NAME)
    get_filename_component(folder ${source} DIRECTORY)
    if(WIN32 AND name MATCHES "_posix\\.cpp$")
      continue()
    endif()
    if(NOT WIN32 AND name MATCHES "^(.*)_windows\\.cpp$")
      if(EXISTS ${folder}/${CMAKE_MATCH_1}_posix.cpp)
        continue()
      endif()
    endif()
    list(APPEND kept ${source})
  endforeach()
  set(${variable} ${kept} PARENT_SCOPE)
endfunction()

# tandrel_add_library(<target> DEPS <targets...> [EXCLUDE <file names...>])
# One library per folder, built from every .cpp file in it (CONFIGURE_DEPENDS picks up new files)
# that is for this operating system (tandrel_os_sources) and not excluded by name.
function(tandrel_add_library target)
  cmake_parse_arguments(L "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  tandrel_os_sources(sources)
  foreach(name IN LISTS L_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${name})
  endforeach()
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${L_DEPS})
    tandrel_precompile(${target} HEADERS <fmt/format.h> <spdlog/logger.h>)
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${L_DEPS})
  endif()
endfunction()
