# Writes the commit the sources were checked out at into a C++ source, run by
# the build each time it runs (cmake -P): a new commit is noticed without
# configuring again, and the file is written only when the commit has changed,
# so that it alone is compiled again and nothing else.
#
#   cmake -DSOURCE_DIR=<sources> -DTEMPLATE=<commit_hash.cpp.in> -DOUTPUT=<file> -P commit_hash.cmake
#
# Sources that are not a git checkout of their own (a tarball, even one
# unpacked inside another checkout), or a git that fails, give 40 zeros.

set(QUELB_COMMIT_HASH "0000000000000000000000000000000000000000")
execute_process(COMMAND git rev-parse --show-toplevel HEAD
                WORKING_DIRECTORY "${SOURCE_DIR}"
                OUTPUT_VARIABLE git_output OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE git_result ERROR_QUIET)
if(git_result EQUAL 0)
  string(REPLACE "\n" ";" git_lines "${git_output}")
  list(LENGTH git_lines git_line_count)
  if(git_line_count EQUAL 2)
    list(GET git_lines 0 top_level)
    list(GET git_lines 1 head)
    file(REAL_PATH "${top_level}" top_level)
    file(REAL_PATH "${SOURCE_DIR}" source_dir)
    string(LENGTH "${head}" head_length)
    if(top_level STREQUAL source_dir AND head_length EQUAL 40 AND head MATCHES "^[0-9a-f]+$")
      set(QUELB_COMMIT_HASH "${head}")
    endif()
  endif()
endif()
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
