#pragma once
// One OpenSSL digest context behind base::Sha256 and base::Sha1. Only
// base/hash.hpp includes this.

#include <cstddef>
#include <cstdint>

struct evp_md_ctx_st;

namespace base::detail {

class EvpHash {
 public:
  enum class Algorithm { Sha1, Sha256 };
  explicit EvpHash(Algorithm algorithm);
  ~EvpHash();
  EvpHash(EvpHash&& other) noexcept;
  EvpHash& operator=(EvpHash&& other) noexcept;
  EvpHash(const EvpHash&) = delete;
  EvpHash& operator=(const EvpHash&) = delete;

  void update(const void* data, std::size_t size);
  // Writes the digest and starts over.
  void finish(std::uint8_t* out, std::size_t size);

 private:
  void reset();
  Algorithm algorithm_;
  evp_md_ctx_st* ctx_ = nullptr;
};

}  // namespace base::detail
