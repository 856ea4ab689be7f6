# shellcheck shell=bash
# Sourced by the tests of scripts/check-cpp-tidy.mjs: a scratch clone the check runs in as it runs in the real one.
#   tidy_tree DIR           writes into DIR the clone's check, .clang-tidy and .gitattributes, and a CMake project
#                           of the real one's shape: every .cpp below app/, base/, core/ and frontend/ compiled, each
#                           *_test.cpp in a unity batch of eight (a generated source that includes them by absolute
#                           paths) with the clone's folder defined on its command line, and core/ a folder with a
#                           CMakeLists.txt of its own; a clean source, header and test to start with
#   tidy_build DIR          configures and builds DIR/build/default; a unit that does not compile leaves the others built
#   tidy_check DIR ARGS...  runs DIR's check on its build, its results kept in $TIDY_CACHE (the test's to set, in its
#                           own scratch folder); prints what it printed and returns its status

tidy_tree() {
  local dir=$1 repo
  repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd -P)
  mkdir -p "$dir/scripts" "$dir/base/tests" "$dir/core"
  cp "$repo/scripts/check-cpp-tidy.mjs" "$dir/scripts/"
  cp "$repo/.clang-tidy" "$repo/.gitattributes" "$dir/"
  cat >"$dir/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(scratch CXX)
set(CMAKE_CXX_STANDARD 23)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
file(GLOB_RECURSE tests CONFIGURE_DEPENDS app/*_test.cpp base/*_test.cpp)
file(GLOB_RECURSE sources CONFIGURE_DEPENDS app/*.cpp base/*.cpp frontend/*.cpp)
list(REMOVE_ITEM sources ${tests})
add_library(scratch STATIC ${sources})
target_include_directories(scratch PUBLIC ${PROJECT_SOURCE_DIR})
add_library(scratch_tests STATIC ${tests})
set_target_properties(scratch_tests PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
target_compile_definitions(scratch_tests PRIVATE QUELB_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
target_link_libraries(scratch_tests PRIVATE scratch)
add_subdirectory(core)
EOF
  cat >"$dir/core/CMakeLists.txt" <<'EOF'
file(GLOB_RECURSE core_sources CONFIGURE_DEPENDS *.cpp)
add_library(scratch_core STATIC ${core_sources})
target_include_directories(scratch_core PUBLIC ${PROJECT_SOURCE_DIR})
EOF
  printf '#pragma once\n#include <string>\n\nint lib_size(std::string text);\n' >"$dir/base/lib.hpp"
  printf '#include "base/lib.hpp"\n\n#include <utility>\n\nint lib_size(std::string text) {\n  std::string kept = std::move(text);\n  return static_cast<int>(kept.size());\n}\n' >"$dir/base/lib.cpp"
  printf '#include "base/lib.hpp"\n\nint lib_test() { return lib_size("a"); }\n' >"$dir/base/tests/lib_test.cpp"
  printf 'int core_part() { return 1; }\n' >"$dir/core/part.cpp"
}

tidy_build() {
  local dir=$1
  [[ -f $dir/build/default/build.ninja ]] || cmake -G Ninja -S "$dir" -B "$dir/build/default" >/dev/null
  ninja -C "$dir/build/default" -k 0 >/dev/null 2>&1 || true
}

tidy_check() {
  local dir=$1
  shift
  QUELB_TIDY_CACHE=${TIDY_CACHE:?} node "$dir/scripts/check-cpp-tidy.mjs" --build "$dir/build/default" --jobs 2 "$@" 2>&1
}
