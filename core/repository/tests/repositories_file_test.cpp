/*
 * Checks the repository list text format in both directions, from text to entries and from entries
 * to text. The parsing tests go through expect_parsed, which compares URLs, headers and rejected
 * lines, in order. The export test builds text with append_line, compares it byte for byte, then
 * feeds it to the same helper to show that nothing is lost on the way back.
 */
#include "core/repository/repositories_file.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"

namespace brumo_vpm::repositories_file {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Expected {
  std::string url;
  Headers headers;
};

// Copying into a vector makes the comparison depend on header order as well as content.
Headers headers_of(const RepositoryListEntry& entry) { return Headers(entry.headers.begin(), entry.headers.end()); }

void expect_parsed(std::string_view text, const std::vector<Expected>& repos, const std::vector<std::string>& bad) {
  auto parsed = parse(text);
  // A fatal check, because the loop indexes the parsed list by the expected size. It leaves only
  // this helper, so a caller's later rows still run.
  ASSERT_EQ(parsed.repositories.size(), repos.size());
  for (std::size_t i = 0; i < repos.size(); ++i) {
    EXPECT_EQ(parsed.repositories[i].url.href(), repos[i].url);
    EXPECT_EQ(headers_of(parsed.repositories[i]), repos[i].headers);
  }
  EXPECT_EQ(parsed.unparsable_lines, bad);
}

TEST(RepositoryListParse, Lines) {
  struct Row {
    std::string text;
    std::vector<Expected> repos;
    std::vector<std::string> bad;
  };
  // Headers split at the first colon, so X-Key:a:b gives X-Key and a:b. A repeated name keeps its
  // first place but takes the last value: A:1, B:2, A:3 becomes A=3, B=2. A link with one bad part
  // is rejected whole and reported as its full line.
  const std::vector<Row> rows = {
      {"", {}, {}},
      {"\n  \n# only a comment\n\t# indented comment\n", {}, {}},
      {"https://a.example/index.json\nhttp://b.example/x",
       {{"https://a.example/index.json", {}}, {"http://b.example/x", {}}},
       {}},
      {"https://a.example/a\r\nhttps://b.example/b\r\n",
       {{"https://a.example/a", {}}, {"https://b.example/b", {}}},
       {}},
      {"  https://a.example/a   # my remark\n", {{"https://a.example/a", {}}}, {}},
      {"https://a.example/a#frag", {{"https://a.example/a", {}}}, {}},
      {"HTTPS://A.example/a", {{"https://a.example/a", {}}}, {}},
      {"\xE3\x80\x80https://a.example/a\xC2\xA0", {{"https://a.example/a", {}}}, {}},
      {"ftp://a.example/x\nnot a url\n", {}, {"ftp://a.example/x", "not a url"}},
      {"diz://vpm/addRepo?url=https%3A%2F%2Fa.example%2Fi.json&headers%5B%5D=X-Key%3Aa%3Ab&headers[]=Auth:Bearer+t",
       {{"https://a.example/i.json", {{"X-Key", "a:b"}, {"Auth", "Bearer t"}}}},
       {}},
      {"diz://vpm/addRepo?url=https://a.example/&headers[]=A:1&headers[]=B:2&headers[]=A:3",
       {{"https://a.example/", {{"A", "3"}, {"B", "2"}}}},
       {}},
      {"diz://vpm/addRepo?url=https://a.example/&headers[]=:", {{"https://a.example/", {{"", ""}}}}, {}},
      {"diz://VPM/addRepo?url=https://a.example/", {}, {"diz://VPM/addRepo?url=https://a.example/"}},
      {"diz://vpm/addRepo/?url=https://a.example/", {}, {"diz://vpm/addRepo/?url=https://a.example/"}},
      {"diz://vpm/addRepo?url=https://a.example/&url=https://b.example/",
       {},
       {"diz://vpm/addRepo?url=https://a.example/&url=https://b.example/"}},
      {"diz://vpm/addRepo?url=https://a.example/&headers[]=nocolon",
       {},
       {"diz://vpm/addRepo?url=https://a.example/&headers[]=nocolon"}},
      {"diz://vpm/addRepo?url=ftp://a.example/", {}, {"diz://vpm/addRepo?url=ftp://a.example/"}},
      {"diz://vpm/addRepo?headers[]=A:1", {}, {"diz://vpm/addRepo?headers[]=A:1"}},
      {"diz://vpm/addRepo", {}, {"diz://vpm/addRepo"}},
  };
  for (const auto& row : rows) {
    // Failures are reported at lines inside the shared helper, so the trace is what identifies the
    // row.
    SCOPED_TRACE(row.text);
    expect_parsed(row.text, row.repos, row.bad);
  }
}

TEST(RepositoryListParse, UnknownLinkParameterIsLoggedAndIgnored) {
  // Must exist before the first parse, since the check below expects the messages of both calls in
  // order.
  base::ScopedLogCapture capture;
  expect_parsed("diz://vpm/addRepo?foo=1&url=https://a.example/", {{"https://a.example/", {}}}, {});
  // A decoded line break cannot start a log line of its own.
  expect_parsed("diz://vpm/addRepo?f%0D%0AERROR%20forged=1&url=https://a.example/", {{"https://a.example/", {}}}, {});
  EXPECT_EQ(capture.sink().messages(base::LogLevel::Error),
            (std::vector<std::string>{"Unknown query parameter: foo", "Unknown query parameter: f\\r\\nERROR forged"}));
}

TEST(RepositoryListExport, LinesAndRoundTrip) {
  struct Repo {
    std::string url;
    Headers headers;
  };
  const std::vector<Repo> repos = {
      {"https://a.example/index.json", {}},
      {"https://b.example/x?y=1", {{"Authorization", "Bearer a b"}, {"X-Other", "v:w"}}},
  };
  std::string text;
  for (const auto& repo : repos) {
    records::OrderedMap<std::string> headers;
    for (const auto& [k, v] : repo.headers) headers.insert_or_assign(k, v);
    // The parse result is dereferenced unchecked, so every URL in the table must be valid.
    append_line(text, *url::Url::parse(repo.url), headers);
  }
  // Without headers the entry is a bare URL; with headers it becomes a link whose values are
  // form-encoded, so "Bearer a b" turns into Bearer+a+b.
  EXPECT_EQ(text,
            "https://a.example/index.json\n"
            "diz://vpm/addRepo?url=https%3A%2F%2Fb.example%2Fx%3Fy%3D1"
            "&headers%5B%5D=Authorization%3ABearer+a+b&headers%5B%5D=X-Other%3Av%3Aw\n");
  std::vector<Expected> expected;
  for (const auto& repo : repos) expected.push_back({repo.url, repo.headers});
  expect_parsed(text, expected, {});
}

}  // namespace
}  // namespace brumo_vpm::repositories_file
