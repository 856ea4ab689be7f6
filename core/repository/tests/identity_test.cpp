/*
 * Checks two fallback rules with tables of cases: a repository is identified by its id, else by
 * its URL, and shown by its name, else by that identity. Only an absent value falls through to the
 * next; an empty string is present and is returned as it is.
 */
#include "core/repository/identity.hpp"

#include <gtest/gtest.h>

namespace brumo_vpm::repository {
namespace {

// Lets the rows hold URLs as text. A row's text has to be a valid URL, because the result is
// dereferenced even after the expectation has failed.
std::optional<url::Url> url_of(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  auto parsed = url::Url::parse(*text);
  EXPECT_TRUE(parsed) << *text;
  return *parsed;
}

TEST(RepositoryIdentity, IsTheIdElseTheUrlsText) {
  struct Row {
    std::optional<std::string> id;
    std::optional<std::string_view> url;
    std::optional<std::string> identity;
  };
  const Row rows[] = {
      {"com.example.repo", "https://example.com/index.json", "com.example.repo"},
      {std::nullopt, "https://example.com/index.json", "https://example.com/index.json"},
      // The URL's serialisation, not the text it was written as.
      {std::nullopt, "HTTPS://Example.com/a/../index.json", "https://example.com/index.json"},
      // An empty id is an id.
      {"", "https://example.com/index.json", ""},
      {"com.example.repo", std::nullopt, "com.example.repo"},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id.value_or("(no id)") + " " + std::string(row.url.value_or("(no url)")));
    EXPECT_EQ(identity_of(row.id, url_of(row.url)), row.identity);
    // Passes the bare URL as well as the optional one; both must give the same identity.
    if (row.url) {
      EXPECT_EQ(identity_of(row.id, *url_of(row.url)), row.identity);
    }
  }
}

TEST(RepositoryIdentity, IsShownByItsNameElseByItsIdentity) {
  struct Row {
    std::optional<std::string> name;
    std::string_view identity;
    std::string shown;
  };
  const Row rows[] = {
      {"Example Repository", "com.example.repo", "Example Repository"},
      {std::nullopt, "com.example.repo", "com.example.repo"},
      // An empty name is a name.
      {"", "com.example.repo", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name.value_or("(no name)"));
    EXPECT_EQ(display_name_of(row.name, row.identity), row.shown);
  }
}

}  // namespace
}  // namespace brumo_vpm::repository
