/*
 * Checks that a status code is turned into its number followed by its phrase, or by a fixed
 * placeholder when it has none. The number is kept even for codes outside the usual range: 0 and
 * 1000 must give text rather than fail.
 */
#include "base/http_status.hpp"

#include <string>

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(HttpStatus, OnlyStandardCodesHaveAPhrase) {
  struct Row {
    int status;
    std::string text;
  };
  const Row rows[] = {
      {404, "404 Not Found"},
      {204, "204 No Content"},
      {203, "203 Non-Authoritative Information"},
      {425, "425 Too Early"},
      {103, "103 Early Hints"},
      // Used by some servers and proxies, never standardised.
      {444, "444 <unknown status code>"},
      {499, "499 <unknown status code>"},
      {599, "599 <unknown status code>"},
      // Reserved as "(Unused)".
      {306, "306 <unknown status code>"},
      {418, "418 <unknown status code>"},
      {0, "0 <unknown status code>"},
      {1000, "1000 <unknown status code>"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.status);
    EXPECT_EQ(http_status_text(row.status), row.text);
  }
}

}  // namespace
}  // namespace base
