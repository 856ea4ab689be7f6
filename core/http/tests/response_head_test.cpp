/*
 * Feeds raw response lines, line endings included, one at a time into a ResponseHead and checks
 * what it holds after the last one. Each table row pairs the lines with the expected status,
 * reason, headers and completeness, and with how often feed() reported a complete head. One loop
 * runs all rows, with a new ResponseHead for each, so nothing carries over between them.
 */
#include "core/http/response_head.hpp"

#include <gtest/gtest.h>

namespace brumo_vpm::http {
namespace {

struct Expected {
  // 0 stands for no valid status line, as the rows with 099 and 2000 expect.
  int status;
  std::string reason;
  HeaderList headers;
  // False also after a blank line that ends an interim answer such as 103.
  bool complete;
};

void expect_head(const ResponseHead& head, const Expected& expected) {
  EXPECT_EQ(head.status(), expected.status);
  EXPECT_EQ(head.reason(), expected.reason);
  EXPECT_EQ(head.headers(), expected.headers);
  EXPECT_EQ(head.complete(), expected.complete);
}

TEST(ResponseHead, OnlyTheFinalResponseCounts) {
  struct Row {
    const char* name;
    std::vector<std::string> lines;
    Expected expected;
    int completions;  // a head that is replaced later was complete too
  };
  const std::vector<Row> rows = {
      {"plain",
       {"HTTP/1.1 200 OK\r\n", "ETag: \"a\"\r\n", "Content-Length:  12 \r\n", "\r\n"},
       {200, "OK", {{"ETag", "\"a\""}, {"Content-Length", "12"}}, true},
       1},
      {"a proxy's answer to CONNECT, then the server's",
       {"HTTP/1.1 200 Connection established\r\n", "Proxy-Agent: p\r\n", "\r\n", "HTTP/1.1 304 Not Modified\r\n",
        "ETag: \"b\"\r\n", "\r\n"},
       {304, "Not Modified", {{"ETag", "\"b\""}}, true},
       2},
      {"interim answers are not final",
       {"HTTP/1.1 100 Continue\r\n", "\r\n", "HTTP/1.1 103 Early Hints\r\n", "Link: </a>\r\n", "\r\n"},
       {103, "Early Hints", {{"Link", "</a>"}}, false},
       0},
      {"HTTP/2 without reason, bare line ends", {"HTTP/2 204\n", "x-a: 1\n", "\n"}, {204, "", {{"x-a", "1"}}, true}, 1},
      {"trailers after the head are not headers",
       {"HTTP/1.1 200 OK\r\n", "\r\n", "X-Trailer: late\r\n", "\r\n"},
       {200, "OK", {}, true},
       1},
      {"folded value continues the previous header",
       {"HTTP/1.1 200 OK\r\n", "X-Long: a\r\n", " \tb\r\n", "\r\n"},
       {200, "OK", {{"X-Long", "a b"}}, true},
       1},
      {"malformed status lines give no status", {"HTTP/1.1 20 short\r\n", "X: 1\r\n", "\r\n"}, {0, "", {}, false}, 0},
      {"a status starts with 1 to 9", {"HTTP/1.1 099 Low\r\n", "\r\n"}, {0, "", {}, false}, 0},
      {"four digits are not a status", {"HTTP/1.1 2000 OK\r\n", "\r\n"}, {0, "", {}, false}, 0},
      {"headers before any status line are dropped",
       {"X-Early: 1\r\n", "HTTP/1.1 404 Not Found\r\n", "\r\n"},
       {404, "Not Found", {}, true},
       1},
  };
  for (const auto& row : rows) {
    // The checks in expect_head are shared by all rows, so only this trace tells which row failed.
    SCOPED_TRACE(row.name);
    ResponseHead head;
    int completions = 0;
    // The comparison adds 1 for each Complete. In the CONNECT row the blank lines after the 200
    // and after the 304 both count, giving 2; in the trailer row the second blank line must not,
    // giving 1.
    for (const auto& line : row.lines) completions += head.feed(line) == ResponseHead::Line::Complete;
    expect_head(head, row.expected);
    EXPECT_EQ(completions, row.completions);
  }
}

}  // namespace
}  // namespace brumo_vpm::http
