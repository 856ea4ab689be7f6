/*
 * Drives one OpenSSL digest context through init, update and final, ending the process if a call
 * fails. Construction and finish both end in reset, so the object can take input again right away.
 * A move leaves null in the source, which EVP_MD_CTX_free accepts.
 */
#include "base/hash.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include <openssl/err.h>
#include <openssl/evp.h>

#include "base/log.hpp"

namespace base::detail {

namespace {

[[noreturn]] void crypto_failure(const char* operation) {
  char text[256] = "no OpenSSL error queued";
  if (unsigned long code = ERR_get_error(); code != 0) ERR_error_string_n(code, text, sizeof text);
  log_error("base::hash", "OpenSSL digest {} failed: {}", operation, text);
  std::abort();
}

const EVP_MD* algorithm_md(EvpHash::Algorithm algorithm) {
  return algorithm == EvpHash::Algorithm::Sha1 ? EVP_sha1() : EVP_sha256();
}

}  // namespace

EvpHash::EvpHash(Algorithm algorithm) : algorithm_(algorithm), ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr) crypto_failure("allocation");
  reset();
}

EvpHash::~EvpHash() { EVP_MD_CTX_free(ctx_); }

EvpHash::EvpHash(EvpHash&& other) noexcept : algorithm_(other.algorithm_), ctx_(std::exchange(other.ctx_, nullptr)) {}

EvpHash& EvpHash::operator=(EvpHash&& other) noexcept {
  // Without this check a self-move would free the context and then keep the dangling pointer.
  if (this != &other) {
    EVP_MD_CTX_free(ctx_);
    algorithm_ = other.algorithm_;
    ctx_ = std::exchange(other.ctx_, nullptr);
  }
  return *this;
}

void EvpHash::reset() {
  if (EVP_DigestInit_ex(ctx_, algorithm_md(algorithm_), nullptr) != 1) crypto_failure("init");
}

void EvpHash::update(const void* data, std::size_t size) {
  // An empty view may carry a null pointer, which thus stays away from OpenSSL.
  if (size == 0) return;
  if (EVP_DigestUpdate(ctx_, data, size) != 1) crypto_failure("update");
}

void EvpHash::finish(std::uint8_t* out, std::size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The length must match exactly, 20 for SHA-1 and 32 for SHA-256, before anything is copied to
  // `out`.
  if (EVP_DigestFinal_ex(ctx_, digest, &length) != 1 || length != size) crypto_failure("final");
  std::copy(digest, digest + length, out);
  reset();
}

}  // namespace base::detail
