#include "core/zip/deflater.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/zip/testing/zip_builder.hpp"

namespace brumo_vpm::zip {
namespace {

using testing::bytes_of;
using testing::random_bytes;
using testing::text_of;

// Raw Deflate back to bytes with zlib, an independent inflater.
std::string inflated(std::span<const std::uint8_t> compressed, std::size_t size) {
  std::string out(size + 1, '\0');
  z_stream z{};
  EXPECT_EQ(::inflateInit2(&z, -MAX_WBITS), Z_OK);
  z.next_in = const_cast<Bytef*>(compressed.data());
  z.avail_in = static_cast<uInt>(compressed.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(::inflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  ::inflateEnd(&z);
  return out;
}

TEST(DeflaterTest, OnlyContentThatDoesNotCompressGoesIntoStoredBlocks) {
  struct Row {
    const char* what;
    std::string content;
    bool incompressible;
    double at_most;  // of the content's size, compressed fast
  };
  const std::string noise = random_bytes(300000, 3);
  const std::vector<Row> rows = {
      {"noise", noise, true, 1.001},
      {"text", text_of(300000), false, 0.2},
      // Only the samples are judged: a compressible start or middle is enough.
      {"a noisy head before text", noise.substr(0, 40000) + text_of(260000), false, 0.2},
      {"text before a noisy tail", text_of(200000) + noise.substr(0, 100000), false, 0.4},
      {"noise too small to sample", noise.substr(0, 20000), false, 1.001},
      {"nothing", "", false, 1.0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<std::uint8_t> scratch(deflate_bound(row.content.size()));
    EXPECT_EQ(looks_incompressible(bytes_of(row.content), scratch), row.incompressible);
    for (const auto option : {DeflateOption::Fast, DeflateOption::Normal, DeflateOption::Maximum}) {
      std::vector<std::uint8_t> out;
      ASSERT_TRUE(deflate_whole(bytes_of(row.content), option, out));
      EXPECT_LE(static_cast<double>(out.size()), row.at_most * static_cast<double>(row.content.size()) + 16);
      EXPECT_EQ(inflated(out, row.content.size()), row.content);
    }
  }
}

// The level follows what samples of the content say: a deeper search pays
// only where there are long matches to find.
TEST(DeflaterTest, TheLevelFollowsWhatTheSamplesFind) {
  // A random walk: every byte near the last, as in a sound or a raw image.
  std::string walk(300000, '\0');
  std::uint32_t state = 7;
  int value = 128;
  for (auto& c : walk) {
    state = state * 1664525 + 1013904223;
    value = std::clamp(value + static_cast<int>((state >> 16) % 9) - 4, 0, 255);
    c = static_cast<char>(value);
  }
  const std::string noise = random_bytes(300000, 3);
  struct Row {
    const char* what;
    std::string content;
    int fast, normal, maximum;
  };
  const std::vector<Row> rows = {
      {"noise", noise, 0, 0, 0},
      {"a random walk", walk, 2, 6, 10},
      {"text", text_of(300000), 5, 6, 10},
      {"a random walk before text", walk.substr(0, 100000) + text_of(200000), 5, 6, 10},
      {"a random walk too small to sample", walk.substr(0, 20000), 5, 6, 10},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<std::uint8_t> scratch(deflate_bound(row.content.size()));
    EXPECT_EQ(whole_buffer_level(bytes_of(row.content), DeflateOption::Fast, scratch), row.fast);
    EXPECT_EQ(whole_buffer_level(bytes_of(row.content), DeflateOption::Normal, scratch), row.normal);
    EXPECT_EQ(whole_buffer_level(bytes_of(row.content), DeflateOption::Maximum, scratch), row.maximum);
  }
}

// A big file's pieces switch the stream between stored blocks and its level
// as they stop and start compressing; the stream must read back whole.
TEST(DeflaterTest, AStreamStoresThePiecesThatDoNotCompressAndCompressesTheRest) {
  const std::string noise = random_bytes(1 << 20, 5);
  const std::string text = text_of(1 << 20);
  const std::vector<std::string> pieces = {noise, text, text, noise, noise, text, noise.substr(0, 1000)};
  std::string content;
  for (const auto& piece : pieces) content += piece;
  for (const auto option : {DeflateOption::Fast, DeflateOption::Normal, DeflateOption::Maximum}) {
    SCOPED_TRACE(static_cast<int>(option));
    auto stream = DeflateStream::create(option);
    ASSERT_TRUE(stream);
    std::vector<std::uint8_t> out;
    for (const auto& piece : pieces) ASSERT_TRUE(stream->write(bytes_of(piece), out));
    ASSERT_TRUE(stream->finish(out));
    EXPECT_EQ(inflated(out, content.size()), content);
    // The noise stored (plus block headers), the text compressed.
    EXPECT_LE(static_cast<double>(out.size()), 3.01 * noise.size() + 1000 + 0.6 * text.size());
  }
}

}  // namespace
}  // namespace brumo_vpm::zip
