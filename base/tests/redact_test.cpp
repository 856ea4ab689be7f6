/*
 * Fixes what redact_url leaves in a URL meant for a log: parameter names, host and path stay,
 * while values, credentials and fragments are replaced.
 */
#include "base/redact.hpp"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(RedactUrl, TakesOutCredentialsQueryValuesAndFragments) {
  struct Row {
    std::string_view url, logged;
  };
  // Credentials run to the last "@" before the path, so "a@b@" goes as a whole. An empty value is
  // still marked, but an empty fragment is not.
  const Row rows[] = {
      {"/auth?token=0123abcd", "/auth?token=<redacted>"},
      {"/", "/"},
      {"/a/b.js", "/a/b.js"},
      {"/a?x&y=1&z=", "/a?x&y=<redacted>&z=<redacted>"},
      {"/a?", "/a?"},
      {"https://user:pw@example.com/p?q=1#frag", "https://<redacted>@example.com/p?q=<redacted>#<redacted>"},
      {"https://example.com:8080/index.json", "https://example.com:8080/index.json"},
      {"https://a@b@example.com", "https://<redacted>@example.com"},
      {"http://example.com/path@not-credentials", "http://example.com/path@not-credentials"},
      {"diz://vpm/addRepo?url=https%3A%2F%2Fx&headers[]=Authorization:Bearer%20x",
       "diz://vpm/addRepo?url=<redacted>&headers[]=<redacted>"},
      {"/a#", "/a#"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(redact_url(row.url), row.logged);
  }
}

}  // namespace
}  // namespace base
