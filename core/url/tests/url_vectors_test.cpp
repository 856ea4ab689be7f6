// Parsing cases generated from Node's URL class (gen_url_vectors.mjs).

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/url/url.hpp"

namespace brumo_vpm::url {
namespace {

// Inputs hold NUL bytes, so each literal's length comes from its array size.
struct Input {
  template <std::size_t N>
  constexpr Input(const char (&text)[N]) : view(text, N - 1) {}
  std::string_view view;
};

struct Row {
  Input input;
  const char* base;
  bool parses;
  const char* href = nullptr;
  const char* scheme = nullptr;
  const char* username = nullptr;
  const char* password = nullptr;
  bool has_host = false;
  const char* host = nullptr;
  int port = -1;
  const char* path = nullptr;
  const char* query = nullptr;
  const char* fragment = nullptr;
};

const Row kRows[] = {
#include "core/url/tests/url_vectors.inc"
};

std::optional<std::string_view> opt(const char* text) {
  if (text == nullptr) return std::nullopt;
  return std::string_view(text);
}

std::string printable(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

TEST(UrlVectors, MatchTheReferenceParser) {
  for (const Row& row : kRows) {
    SCOPED_TRACE("input \"" + printable(row.input.view) + "\" base " + (row.base ? row.base : "(none)"));
    std::optional<Url> base;
    if (row.base != nullptr) {
      auto parsed_base = Url::parse(row.base);
      ASSERT_TRUE(parsed_base.has_value());
      base = std::move(*parsed_base);
    }
    auto url = Url::parse(row.input.view, base ? &*base : nullptr);
    if (!row.parses) {
      EXPECT_FALSE(url.has_value()) << "parsed as " << printable(url->href());
      continue;
    }
    if (!url) {
      ADD_FAILURE() << "failed with " << url.error().message() << ", expected " << printable(row.href);
      continue;
    }
    EXPECT_EQ(printable(url->href()), printable(row.href));
    EXPECT_EQ(url->scheme(), row.scheme);
    EXPECT_EQ(url->username(), row.username);
    EXPECT_EQ(url->password().value_or(""), row.password);
    EXPECT_EQ(url->has_host(), row.has_host);
    EXPECT_EQ(url->host_str().value_or(""), row.host);
    EXPECT_EQ(url->port() ? int{*url->port()} : -1, row.port);
    EXPECT_EQ(url->path(), row.path);
    EXPECT_EQ(url->query(), opt(row.query));
    EXPECT_EQ(url->fragment(), opt(row.fragment));

    // The serialisation is a fixed point of parsing.
    auto again = Url::parse(url->href());
    ASSERT_TRUE(again.has_value()) << again.error().message();
    EXPECT_EQ(again->href(), url->href());
  }
}

void expect_same_url(const Url& a, const Url& b) {
  EXPECT_EQ(a.href(), b.href());
  EXPECT_EQ(a.scheme(), b.scheme());
  EXPECT_EQ(a.username(), b.username());
  EXPECT_EQ(a.password(), b.password());
  EXPECT_EQ(a.host_str(), b.host_str());
  EXPECT_EQ(a.host_kind(), b.host_kind());
  EXPECT_EQ(a.port(), b.port());
  EXPECT_EQ(a.path(), b.path());
  EXPECT_EQ(a.query(), b.query());
  EXPECT_EQ(a.fragment(), b.fragment());
  EXPECT_EQ(a.cannot_be_a_base(), b.cannot_be_a_base());
}

// The shortcut for texts already in canonical form must give what the full
// parser gives, on every input it takes; the serialisations of the parsed
// vectors are offered to it as well.
TEST(UrlVectors, CanonicalShortcutAgreesWithTheParser) {
  std::size_t taken = 0;
  for (const Row& row : kRows) {
    std::vector<std::string> texts{std::string(row.input.view)};
    if (row.parses && row.base == nullptr) texts.emplace_back(row.href);
    for (const auto& text : texts) {
      auto shortcut = Url::parse_canonical(text);
      if (!shortcut) continue;
      ++taken;
      SCOPED_TRACE("input \"" + printable(text) + "\"");
      auto full = Url::parse(text, nullptr);
      ASSERT_TRUE(full.has_value()) << full.error().message();
      expect_same_url(*shortcut, *full);
    }
  }
  EXPECT_GT(taken, 10u);
}

}  // namespace
}  // namespace brumo_vpm::url
