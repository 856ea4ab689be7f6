/*
 * Checks the random source and the UUIDs made from it by size, shape and difference between draws,
 * as the values themselves cannot be predicted.
 */
#include "base/random.hpp"

#include <regex>
#include <set>

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Random, FillsBuffersOfAnySize) {
  for (std::size_t size : {0u, 1u, 16u, (1u << 20) + 3u}) {
    SCOPED_TRACE(size);
    auto a = random_bytes(size);
    auto b = random_bytes(size);
    ASSERT_TRUE(a.has_value());
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(a->size(), size);
    // Two single bytes match once in 256 draws and empty buffers always do, so only sizes from 16
    // up are compared.
    if (size >= 16) {
      EXPECT_NE(*a, *b);
    }
  }
  // The tail past the generator's chunk size is filled as well.
  std::vector<std::uint8_t> big((1u << 20) + 64, 0);
  ASSERT_TRUE(fill_random(big).has_value());
  EXPECT_NE(std::vector<std::uint8_t>(big.end() - 64, big.end()), std::vector<std::uint8_t>(64, 0));
}

TEST(Random, UuidV4TextHasVersionAndVariant) {
  // The fixed 4 is the version; 8, 9, a or b are the digits whose top bits are the variant's 10.
  const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto text = uuid_v4();
    ASSERT_TRUE(text.has_value());
    EXPECT_TRUE(std::regex_match(*text, shape)) << *text;
    seen.insert(*text);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Random, FormatsUuidBytesInOrder) {
  const Uuid uuid = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  EXPECT_EQ(format_uuid(uuid), "00112233-4455-6677-8899-aabbccddeeff");
}

}  // namespace
}  // namespace base
