# The Windows build's third-party code. Debian ships no mingw builds of libcurl, OpenSSL or
# libsecret: HTTP goes through WinHTTP, cryptography through CNG (bcrypt), secrets through the
# Credential Manager and DPAPI. The header-only libraries come from the host's packages: only
# their own folders are put on the include path, never /usr/include itself (its C library
# headers are glibc's).
set(host_headers ${CMAKE_BINARY_DIR}/host_headers)
file(MAKE_DIRECTORY ${host_headers})
foreach(entry nlohmann fmt spdlog asio asio.hpp date httplib.h)
  if(NOT EXISTS /usr/include/${entry})
    message(FATAL_ERROR "/usr/include/${entry} is missing: run ./run deps")
  endif()
  file(CREATE_LINK /usr/include/${entry} ${host_headers}/${entry} SYMBOLIC)
endforeach()

function(tandrel_header_target name)
  cmake_parse_arguments(H "" "" "DEFINITIONS;LIBS" ${ARGN})
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${name} SYSTEM INTERFACE ${host_headers})
  if(H_DEFINITIONS)
    target_compile_definitions(${name} INTERFACE ${H_DEFINITIONS})
  endif()
  if(H_LIBS)
    target_link_libraries(${name} INTERFACE ${H_LIBS})
  endif()
endfunction()

tandrel_header_target(nlohmann_json::nlohmann_json)
tandrel_header_target(fmt::fmt DEFINITIONS FMT_HEADER_ONLY)
tandrel_header_target(spdlog::spdlog DEFINITIONS SPDLOG_HEADER_ONLY SPDLOG_FMT_EXTERNAL
                      LIBS fmt::fmt)
tandrel_header_target(date::date)
tandrel_header_target(PkgConfig::HTTPLIB LIBS ws2_32 crypt32)

# GoogleTest from Debian's source package, built with the cross compiler.
if(TANDREL_BUILD_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
