/*
 * Checks SHA-256 and SHA-1 against published test vectors, hashing each input in one call and
 * again in pieces. Both ways must give the same digest, whatever the piece size. A second test
 * covers reuse of a hasher after finish and after a move.
 */
#include "base/hash.hpp"

#include <gtest/gtest.h>

#include "base/hex.hpp"

namespace base {
namespace {

struct Vector {
  std::string input;
  std::string_view sha256;
  std::string_view sha1;
};

// Built once and shared. The order matters, because another test picks row 0 (empty) and row 1
// ("abc") by index.
const std::vector<Vector>& vectors() {
  static const std::vector<Vector> rows = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
       "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  return rows;
}

// Feeds `input` in pieces of `chunk` bytes.
template <class H>
typename H::Digest chunked(std::string_view input, std::size_t chunk) {
  H hasher;
  // For empty input the loop does not run, so finish is called without any update.
  for (std::size_t at = 0; at < input.size(); at += chunk) hasher.update(input.substr(at, chunk));
  return hasher.finish();
}

TEST(Hash, KnownVectorsWholeAndInPieces) {
  for (const auto& row : vectors()) {
    // Cut to 60 characters so a failure does not print the million-byte input.
    SCOPED_TRACE(row.input.substr(0, 60));
    EXPECT_EQ(to_hex(Sha256::of(row.input)), row.sha256);
    EXPECT_EQ(to_hex(Sha1::of(row.input)), row.sha1);
    // Pieces that straddle the 64-byte block boundary in every way.
    for (std::size_t chunk : {1, 7, 63, 64, 65, 4093}) {
      // Skips sizes 1 and 7 for the million-byte input, which would take 1000000 and 142858
      // updates.
      if (row.input.size() > 100000 && chunk < 63) continue;
      SCOPED_TRACE(chunk);
      EXPECT_EQ(to_hex(chunked<Sha256>(row.input, chunk)), row.sha256);
      EXPECT_EQ(to_hex(chunked<Sha1>(row.input, chunk)), row.sha1);
    }
  }
}

TEST(Hash, FinishStartsOver) {
  Sha256 hasher;
  // If finish kept this state, the digest below would be that of "ababc" instead of "abc".
  hasher.update("ab");
  (void)hasher.finish();
  std::vector<std::uint8_t> bytes = {'a', 'b', 'c'};
  hasher.update(std::span<const std::uint8_t>(bytes));
  EXPECT_EQ(to_hex(hasher.finish()), vectors()[1].sha256);

  // The hasher was finished just before, so what moves is a fresh state, and its digest is that of
  // empty input.
  Sha256 moved = std::move(hasher);
  EXPECT_EQ(to_hex(moved.finish()), vectors()[0].sha256);
}

}  // namespace
}  // namespace base
