#pragma once
// Streaming SHA-256 and SHA-1 on OpenSSL's EVP interface: feed the bytes in any
// pieces, then finish for the digest. A failure inside OpenSSL for these two
// fixed algorithms means a broken installation, not bad input; it is logged and
// ends the process rather than hand out a wrong digest.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/detail/evp_hash.hpp"

namespace base {

template <detail::EvpHash::Algorithm A, std::size_t N>
class Hasher;

using Sha256 = Hasher<detail::EvpHash::Algorithm::Sha256, 32>;
using Sha1 = Hasher<detail::EvpHash::Algorithm::Sha1, 20>;

// What Sha256 and Sha1 offer.
template <detail::EvpHash::Algorithm A, std::size_t N>
class Hasher {
 public:
  static constexpr std::size_t digest_size = N;
  using Digest = std::array<std::uint8_t, N>;

  Hasher() : hash_(A) {}
  // A moved-from hasher may only be destroyed or assigned to.

  Hasher& update(std::span<const std::uint8_t> bytes) {
    hash_.update(bytes.data(), bytes.size());
    return *this;
  }
  Hasher& update(std::string_view bytes) {
    hash_.update(bytes.data(), bytes.size());
    return *this;
  }
  // The digest of everything fed since construction or the last finish; the
  // hasher is then empty again and can be reused.
  Digest finish() {
    Digest digest{};
    hash_.finish(digest.data(), digest.size());
    return digest;
  }

  static Digest of(std::string_view bytes) { return Hasher().update(bytes).finish(); }

 private:
  detail::EvpHash hash_;
};

}  // namespace base
