#pragma once
// Checking a download against its minisign signature (Ed25519), with OpenSSL.
//
// The release names the signature as the base64 of a whole .minisig file:
//   untrusted comment: <anything>
//   <base64: "ED" (or legacy "Ed"), key id (8 bytes), signature (64 bytes)>
//   trusted comment: <text>
//   <base64: global signature (64 bytes)>
// and the program holds its public key as the base64 of a public key file
// ("untrusted comment: …" and the base64 of "Ed", key id, key (32 bytes)).
// A prehashed ("ED") signature signs the BLAKE2b-512 hash of the data, a
// legacy one the data itself; the global signature signs the signature and
// the trusted comment together.
//
// The data is fed as it arrives, so a download need not be held in memory:
// a prehashed signature keeps only the running hash. (A legacy one keeps the
// data, since Ed25519 signs a message whole.)

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/base64.hpp"

namespace quelb::updater {

// The updater's error; its message is what the log shows.
struct UpdaterError {
  enum class Kind { Network, Signature, SignatureUtf8, Base64Decode, Io, Http };
  Kind kind;
  std::string detail;

  // "network error: …", "signature error: …", "signature utf8 error: …",
  // "base64 decode error: …", "io error: …", "HTTP client error: …".
  std::string message() const;
};

template <class T>
using UpdaterResult = std::expected<T, UpdaterError>;

// The verifier's messages.
inline constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
inline constexpr std::string_view kUnexpectedAlgorithm = "Unexpected signature algorithm";
inline constexpr std::string_view kOtherKey = "The signature was created with a different key than the one provided";
inline constexpr std::string_view kVerificationFailed = "The signature verification failed";

// Standard base64 with its padding exactly as canonical, decoding to UTF-8
// text. Base64Decode for the first, SignatureUtf8 (carrying `text`) for the
// second.
UpdaterResult<std::string> base64_to_string(std::string_view text);

class SignatureCheck {
 public:
  // Decodes the signature and the key (both in their base64 form) and checks
  // that they belong together. A text that is not base64 is Base64Decode; a
  // decoded text that is not UTF-8 is SignatureUtf8 carrying `signature` as
  // received (for the key too); every other fault is Signature.
  static UpdaterResult<SignatureCheck> prepare(std::string_view signature, std::string_view public_key);
  ~SignatureCheck();
  SignatureCheck(SignatureCheck&&) noexcept;
  SignatureCheck& operator=(SignatureCheck&&) noexcept;

  // The signed data, in pieces.
  void update(std::string_view bytes);
  // Verifies everything fed so far; Signature with kVerificationFailed when
  // it does not match.
  UpdaterResult<void> finish();

 private:
  struct State;
  explicit SignatureCheck(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The whole check over data in memory.
UpdaterResult<void> verify_signature(std::string_view data, std::string_view signature, std::string_view public_key);

}  // namespace quelb::updater
