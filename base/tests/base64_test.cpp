#include "base/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

std::string as_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(Base64, EncodesWithPadding) {
  struct Row {
    std::string_view bytes, text;
  };
  const Row rows[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe\xfd", "//79"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(base64_encode(row.bytes), row.text);
  }
}

TEST(Base64, DecodesFullPartialOrNoPadding) {
  struct Row {
    std::string_view text, bytes;
  };
  const Row rows[] = {
      {"", ""},        {"Zg==", "f"},          {"Zg=", "f"},
      {"Zg", "f"},     {"Zm8=", "fo"},         {"Zm8", "fo"},
      {"Zm9v", "foo"}, {"Zm9vYmFy", "foobar"}, {"//79", "\xff\xfe\xfd"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto decoded = base64_decode(row.text);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().describe();
    EXPECT_EQ(as_text(*decoded), row.bytes);
  }
}

TEST(Base64, RoundTripsEveryByte) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  for (std::size_t length = 0; length <= bytes.size(); length += 37) {
    auto decoded = base64_decode(base64_encode(std::string_view(bytes).substr(0, length)));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(as_text(*decoded), bytes.substr(0, length));
  }
}

TEST(Base64, RefusesWithTheFirstFault) {
  struct Row {
    std::string_view text, message;
  };
  const Row rows[] = {
      {"Zm9-", "Invalid symbol 45, offset 3."},  // URL-safe alphabet
      {"Zm9_", "Invalid symbol 95, offset 3."},
      {"Zm9v\n", "Invalid symbol 10, offset 4."},  // line break at the end
      {"Zm9vZm8\n", "Invalid symbol 10, offset 7."},
      {"Zm 9v", "Invalid symbol 32, offset 2."},
      {"Z\xC3\xA9v", "Invalid symbol 195, offset 1."},  // first byte of a non-ASCII character
      {"Zm=v", "Invalid symbol 61, offset 2."},         // a symbol after the padding: the first "="
      {"Zg==Zg==", "Invalid symbol 61, offset 2."},     // padding inside the text
      {"Z===", "Invalid symbol 61, offset 1."},         // "=" after the first symbol of a group
      {"=", "Invalid symbol 61, offset 0."},
      {"Zm8==", "Invalid symbol 61, offset 4."},       // more "=" than the group has room for
      {"Zh==", "Invalid last symbol 104, offset 1."},  // data-less bits set
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"Zm9vY", "Invalid input length: 5"},
      {"-m9vY", "Invalid symbol 45, offset 0."},  // an earlier fault wins over the length
      {"Zm-vZ!", "Invalid symbol 45, offset 2."},
      {"-m9vZ!", "Invalid symbol 45, offset 0."},
      // One longer than a multiple of four and ending in a non-symbol: that one first.
      {"-m9v!", "Invalid symbol 33, offset 4."},
      {"-m9v\xC3\xA9", "Invalid symbol 45, offset 0."},  // six bytes: no exception
      {"-m9\xC3\xA9", "Invalid symbol 195, offset 3."},  // five bytes, last character é
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto decoded = base64_decode(row.text);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().describe(), row.message);
  }
}

}  // namespace
}  // namespace base
