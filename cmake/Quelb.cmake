# Shared build rules: warnings, sanitizers, and the helpers every component uses.

# ccache keeps its cache outside the clone (its default, ~/.cache/ccache), so a fresh
# clone on a machine that built before compiles only what changed.
find_program(QUELB_CCACHE ccache)
if(QUELB_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_C_COMPILER_LAUNCHER ${QUELB_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${QUELB_CCACHE})
endif()

# Precompiled headers keep their results in the cache only when ccache is told
# how to treat them: it cannot see #defines or __TIME__ through a PCH, and the
# header is always newer than the build started. Set here rather than in the
# Makefile so that a plain `cmake --build` caches the same way.
if(QUELB_CCACHE AND QUELB_PCH AND CMAKE_CXX_COMPILER_LAUNCHER STREQUAL QUELB_CCACHE)
  set(quelb_ccache_launcher /usr/bin/env CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      ${QUELB_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${quelb_ccache_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${quelb_ccache_launcher})
endif()

# lld links the thirty-odd test programs in less than half of ld.bfd's CPU time
# and a fraction of its wall time. The fuzz preset's clang keeps its own.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld QUELB_HAVE_LLD)
if(QUELB_HAVE_LLD AND NOT QUELB_FUZZ)
  add_link_options(-fuse-ld=lld)
endif()

set(QUELB_WARNINGS -Wall -Wextra)
if(DEFINED ENV{CI} AND NOT "$ENV{CI}" STREQUAL "" AND NOT "$ENV{CI}" STREQUAL "false")
  list(APPEND QUELB_WARNINGS -Werror)
endif()

if(QUELB_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(QUELB_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(QUELB_FUZZ)
  # Every library is instrumented for coverage; only the fuzz executables link the fuzzer's main.
  # Undefined behaviour stops the run as a crash does, with its input saved;
  # otherwise a finding only scrolls past in the log of a run that passes.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# quelb_program_allocator(<target>)
# Links tcmalloc into a program: the application, and the benchmarks that time
# its work. The thread pool's workers allocate what their callers later free;
# glibc keeps freed memory in the arena of the thread that allocated it and
# returns it to the system when that arena's top grows large, so every
# parallel load faulted its memory in afresh (several times the CPU of loading
# on one thread). tcmalloc hands freed memory to any thread through shared
# lists. Sanitizer and fuzz builds keep their own allocator, and tests run on
# the system's.
function(quelb_program_allocator target)
  if(QUELB_SANITIZE OR QUELB_FUZZ)
    return()
  endif()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(TCMALLOC REQUIRED IMPORTED_TARGET GLOBAL libtcmalloc_minimal)
  # Nothing calls into it by name, so a linker that drops unused libraries
  # must be told to keep it.
  target_link_libraries(${target} PRIVATE -Wl,--push-state,--no-as-needed PkgConfig::TCMALLOC -Wl,--pop-state)
endfunction()

# quelb_precompiled_headers()
# Two targets whose only job is to build the precompiled headers every library
# and every test program reuses: the standard library, fmt, Boost.JSON and (for
# tests) GoogleTest make up most of what each source file parses, some 90,000
# lines before its own code. GCC takes a precompiled header only where every
# macro defined when it was built is defined alike, so each target that reuses
# one also gets the definitions Boost.JSON, fmt and GoogleTest bring, whether
# it uses them or not. The few definitions a test adds for itself
# (QUELB_SOURCE_DIR and the like) appear in none of these headers, so they may
# differ. A header that no longer fits is reported by -Winvalid-pch, an error
# in CI.
function(quelb_precompiled_headers)
  if(NOT QUELB_PCH)
    return()
  endif()
  set(std_headers
    <algorithm> <array> <atomic> <charconv> <chrono> <compare> <condition_variable> <cstddef> <cstdint> <cstdlib>
    <cstring> <deque> <expected> <filesystem> <fstream> <functional> <future> <iterator> <limits> <map> <memory>
    <mutex> <optional> <random> <set> <span> <stdexcept> <stop_token> <string> <string_view> <thread> <unordered_map>
    <unordered_set> <utility> <variant> <vector>)
  set(source "${PROJECT_BINARY_DIR}/pch/empty.cpp")
  file(CONFIGURE OUTPUT "${source}" CONTENT "// The precompiled header is this target's only product.\n")

  add_library(quelb_pch_library STATIC "${source}")
  target_compile_options(quelb_pch_library PRIVATE ${QUELB_WARNINGS})
  target_link_libraries(quelb_pch_library PRIVATE Boost::json fmt::fmt)
  target_precompile_headers(quelb_pch_library PRIVATE ${std_headers} <fmt/format.h> <boost/json/value.hpp>)

  if(QUELB_TESTS)
    add_library(quelb_pch_test STATIC "${source}")
    target_compile_options(quelb_pch_test PRIVATE ${QUELB_WARNINGS})
    target_link_libraries(quelb_pch_test PRIVATE Boost::json fmt::fmt GTest::gtest)
    target_precompile_headers(quelb_pch_test PRIVATE ${std_headers} <fmt/format.h> <boost/json/value.hpp>
      <gtest/gtest.h>)
  endif()
endfunction()

# quelb_use_precompiled_headers(<target> LIBRARY|TEST)
function(quelb_use_precompiled_headers target kind)
  if(kind STREQUAL "TEST")
    set(from quelb_pch_test)
  else()
    set(from quelb_pch_library)
  endif()
  if(TARGET ${from})
    target_precompile_headers(${target} REUSE_FROM ${from})
    set(definitions Boost::json fmt::fmt)
    if(kind STREQUAL "TEST")
      list(APPEND definitions GTest::gtest)
    endif()
    list(TRANSFORM definitions REPLACE "(.+)" "$<TARGET_PROPERTY:\\1,INTERFACE_COMPILE_DEFINITIONS>")
    target_compile_definitions(${target} PRIVATE ${definitions})
  endif()
endfunction()

# quelb_component(<target> SOURCES ... [DEPS ...] [PUBLIC_DEPS ...])
# A static library for one component folder. Headers are included from the top
# folder of the repository: #include "core/json/reader.hpp".
function(quelb_component target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PUBLIC_DEPS" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${QUELB_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_DEPS})
  quelb_use_precompiled_headers(${target} LIBRARY)
  set_property(GLOBAL APPEND PROPERTY QUELB_COMPONENTS_${QUELB_LAYER} ${target})
endfunction()

# quelb_test(<target> SOURCES ... DEPS ...)
# A GoogleTest executable registered with CTest.
function(quelb_test target)
  if(NOT QUELB_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  # A test source spends most of its compile in the headers it shares with the
  # others (the standard library, GoogleTest, fmt, Boost.JSON): compiled in
  # batches they are parsed and instantiated once a batch, which took a third of
  # the CPU time. Names in a test's anonymous namespace must then differ from
  # those of the other tests of its program (the batches shift as files come).
  set_target_properties(${target} PROPERTIES UNITY_BUILD ${QUELB_UNITY_TESTS} UNITY_BUILD_BATCH_SIZE 8)
  target_compile_options(${target} PRIVATE ${QUELB_WARNINGS})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${target} PRIVATE
    QUELB_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QUELB_BINARY_DIR="${PROJECT_BINARY_DIR}")
  quelb_use_precompiled_headers(${target} TEST)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS unit ENVIRONMENT "QUELB_TEST=1")
endfunction()

# Adds every immediate child folder that has a CMakeLists.txt, so a new
# component only needs its own folder.
function(quelb_add_component_folders)
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*")
  foreach(child IN LISTS children)
    if(IS_DIRECTORY "${child}" AND EXISTS "${child}/CMakeLists.txt")
      add_subdirectory("${child}")
    endif()
  endforeach()
endfunction()

# An interface library <name> that links every component registered in <layer>.
function(quelb_layer_library name layer)
  get_property(components GLOBAL PROPERTY QUELB_COMPONENTS_${layer})
  add_library(${name} INTERFACE)
  target_link_libraries(${name} INTERFACE ${components})
endfunction()
