#include "core/url/form_urlencoded.hpp"

#include <gtest/gtest.h>

#include "core/url/percent_encoding.hpp"

namespace brumo_vpm::url {
namespace {

TEST(FormUrlencoded, ByteSerialize) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"AZaz09*-._", "AZaz09*-._"},
      {"a b  c", "a+b++c"},
      {"headers[]", "headers%5B%5D"},
      {"Name:Value", "Name%3AValue"},
      {"+%&=", "%2B%25%26%3D"},
      {"~!'()", "%7E%21%27%28%29"},
      {"https://a.example/x?y", "https%3A%2F%2Fa.example%2Fx%3Fy"},
      {"\xC3\xA9\xFF", "%C3%A9%FF"},
      {std::string_view("\0\n", 2), "%00%0A"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(form_urlencoded::byte_serialize(input), expected);
  }
}

TEST(FormUrlencoded, SerializePairs) {
  EXPECT_EQ(form_urlencoded::serialize({}), "");
  EXPECT_EQ(form_urlencoded::serialize({{"url", "https://a.example/x.json"}, {"headers[]", "K:V w"}, {"", ""}}),
            "url=https%3A%2F%2Fa.example%2Fx.json&headers%5B%5D=K%3AV+w&=");
}

TEST(FormUrlencoded, Parse) {
  using Pairs = std::vector<form_urlencoded::Pair>;
  const std::pair<std::string_view, Pairs> cases[] = {
      {"", {}},
      {"a=b&c=d", {{"a", "b"}, {"c", "d"}}},
      {"&&a&", {{"a", ""}}},
      {"a=b=c&=x", {{"a", "b=c"}, {"", "x"}}},
      {"a+b=c+d%20e", {{"a b", "c d e"}}},
      {"%2B=%26%3D", {{"+", "&="}}},
      {"%41%zz%4=%", {{"A%zz%4", "%"}}},
      {"headers%5B%5D=K%3Aa%3Ab", {{"headers[]", "K:a:b"}}},
      {"x=%FF%C3", {{"x", "\xEF\xBF\xBD\xEF\xBF\xBD"}}},
      {"k=\xC3\xA9", {{"k", "\xC3\xA9"}}},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(form_urlencoded::parse(input), expected);
  }
}

TEST(FormUrlencoded, ParseUndoesSerialize) {
  std::string every_ascii;
  for (int c = 0; c < 0x80; ++c) every_ascii.push_back(static_cast<char>(c));
  const std::vector<form_urlencoded::Pair> pairs = {{every_ascii, "v\xC3\xA9 \xF0\x9F\x98\x80"}, {"", ""}, {"a", "b"}};
  EXPECT_EQ(form_urlencoded::parse(form_urlencoded::serialize(pairs)), pairs);
}

// Which printable ASCII characters each set encodes; every set also takes all
// C0 controls, DEL and non-ASCII bytes.
TEST(PercentEncoding, EncodeSets) {
  const std::pair<EncodeSet, std::string_view> cases[] = {
      {EncodeSet::C0Control, ""},
      {EncodeSet::Fragment, " \"<>`"},
      {EncodeSet::Query, " \"#<>"},
      {EncodeSet::SpecialQuery, " \"#'<>"},
      {EncodeSet::Path, " \"#<>?`{}"},
      {EncodeSet::Userinfo, " \"#/:;<=>?@[\\]^`{|}"},
      {EncodeSet::Component, " \"#$%&+,/:;<=>?@[\\]^`{|}"},
      {EncodeSet::FormUrlencoded, " !\"#$%&'()+,/:;<=>?@[\\]^`{|}~"},
  };
  for (const auto& [set, printable] : cases) {
    SCOPED_TRACE(printable);
    std::string encoded;
    for (int c = 0x20; c < 0x7F; ++c) {
      if (in_encode_set(static_cast<unsigned char>(c), set)) encoded.push_back(static_cast<char>(c));
    }
    EXPECT_EQ(encoded, printable);
    for (int c : {0x00, 0x1F, 0x7F, 0x80, 0xFF}) EXPECT_TRUE(in_encode_set(static_cast<unsigned char>(c), set)) << c;
  }
}

TEST(PercentEncoding, DecodeAndLossyUtf8) {
  EXPECT_EQ(percent_decode("%41%4a%4A%%4%G1%"), "AJJ%%4%G1%");
  const std::pair<std::string_view, std::string_view> lossy[] = {
      {"a\xC3\xA9z", "a\xC3\xA9z"},
      {"\xF0\x9F\x92", "\xEF\xBF\xBD"},                          // one truncated sequence, one U+FFFD
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: each byte
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xE2\x82x", "\xEF\xBF\xBDx"},
  };
  for (const auto& [input, expected] : lossy) {
    SCOPED_TRACE(testing::PrintToString(input));
    EXPECT_EQ(utf8_lossy(input), expected);
  }
}

}  // namespace
}  // namespace brumo_vpm::url
