/*
 * Decodes a signature and a public key, pairs them by key id, and then checks data against them
 * with two Ed25519 verifications. prepare() does all the parsing and leaves the result in State,
 * together with either a running hash or a growing buffer. update() feeds whichever of the two is
 * in use, and finish() consumes it. The order is therefore prepare(), any number of update()
 * calls, then finish() once. verify_signature() runs that sequence over a single block of data.
 */
#include "app/updater/minisign.hpp"

#include <openssl/evp.h>

#include <array>
#include <cstring>

#include "base/unicode.hpp"

namespace quelb::updater {

std::string UpdaterError::message() const {
  switch (kind) {
    case Kind::Network: return "network error: " + detail;
    case Kind::Signature: return "signature error: " + detail;
    case Kind::SignatureUtf8: return "signature utf8 error: " + detail;
    case Kind::Base64Decode: return "base64 decode error: " + detail;
    case Kind::Io: return "io error: " + detail;
    case Kind::Http: return "HTTP client error: " + detail;
  }
  // Reached only when kind holds a value outside the enumerators; the detail then stands without a
  // prefix.
  return detail;
}

namespace {

using Kind = UpdaterError::Kind;

// Copies the detail, so the caller's view need not outlive the error. The result converts to an
// UpdaterResult of whatever type the caller returns.
std::unexpected<UpdaterError> fail(Kind kind, std::string_view detail) {
  return std::unexpected(UpdaterError{kind, std::string(detail)});
}

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;
  KeyId id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// Splits on '\n' and drops one '\r' before it, so "a\r\nb\n" gives "a" and "b". A final newline
// adds no empty line, but a blank line in the middle is kept and shifts the lines after it. The
// views point into `text`, which must outlive them.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// A minisign base64 line of exactly `size` bytes.
std::optional<std::vector<std::uint8_t>> decode_line(std::string_view line, std::size_t size) {
  auto bytes = base::base64_decode(line);
  // The exact size is what lets the parsers below copy from fixed offsets without further bounds
  // checks.
  if (!bytes || bytes->size() != size) return std::nullopt;
  return std::move(*bytes);
}

UpdaterResult<PublicKey> parse_public_key(std::string_view text) {
  auto lines = lines_of(text);
  std::size_t at = 0;
  // The comment line is optional here, so a bare key line is accepted too; parse_signature()
  // insists on its comments.
  if (!lines.empty() && lines[0].starts_with("untrusted comment:")) at = 1;
  if (at >= lines.size()) return fail(Kind::Signature, kInvalidEncoding);
  // Algorithm, id and key make 42 bytes: the id starts at offset 2 and the key at offset 10.
  auto bytes = decode_line(lines[at], 2 + 8 + 32);
  if (!bytes) return fail(Kind::Signature, kInvalidEncoding);
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return fail(Kind::Signature, kUnexpectedAlgorithm);
  PublicKey key;
  std::memcpy(key.id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return key;
}

UpdaterResult<Signature> parse_signature(std::string_view text) {
  auto lines = lines_of(text);
  constexpr std::string_view kTrusted = "trusted comment: ";
  // The four lines are found by position, so a blank line between them makes the text invalid.
  // Lines after the fourth are ignored.
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrusted)) {
    return fail(Kind::Signature, kInvalidEncoding);
  }
  auto bytes = decode_line(lines[1], 2 + 8 + 64);
  auto global = decode_line(lines[3], 64);
  if (!bytes || !global) return fail(Kind::Signature, kInvalidEncoding);
  Signature signature;
  // The second letter alone selects the mode: 'D' sets prehashed, 'd' leaves it false, and any
  // other value is refused.
  if ((*bytes)[0] == 'E' && (*bytes)[1] == 'D') {
    signature.prehashed = true;
  } else if (!((*bytes)[0] == 'E' && (*bytes)[1] == 'd')) {
    return fail(Kind::Signature, kUnexpectedAlgorithm);
  }
  std::memcpy(signature.id.data(), bytes->data() + 2, 8);
  std::memcpy(signature.signature.data(), bytes->data() + 10, 64);
  // Kept byte for byte after the prefix, because finish() puts this text into the message that the
  // global signature covers.
  signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::memcpy(signature.global_signature.data(), global->data(), 64);
  return signature;
}

// True only when OpenSSL reports exactly 1; a mismatch, a bad key or a failed allocation all come
// back as false.
bool ed25519_verify(const std::array<std::uint8_t, 32>& key, std::span<const std::uint8_t> signature,
                    std::string_view message) {
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
  if (pkey == nullptr) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // The digest argument is null because Ed25519 does its own hashing, and OpenSSL offers it only
  // as a one-shot call over the whole message. That is why callers pass a complete message.
  bool ok = ctx != nullptr && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
            EVP_DigestVerify(ctx, signature.data(), signature.size(),
                             reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return ok;
}

}  // namespace

UpdaterResult<std::string> base64_to_string(std::string_view text) {
  auto bytes = base::base64_decode(text);
  if (!bytes) return fail(Kind::Base64Decode, bytes.error().describe());
  // Canonical: the last group carries its padding in full.
  if (text.size() % 4 != 0) return fail(Kind::Base64Decode, "Invalid padding");
  std::string decoded(bytes->begin(), bytes->end());
  // The error carries the encoded text, not the decoded bytes, which could not be shown as text.
  if (!base::unicode::is_valid_utf8(decoded)) return fail(Kind::SignatureUtf8, text);
  return decoded;
}

// Exactly one of hash and data is in use. A null hash marks the legacy mode, and both update() and
// finish() branch on it.
struct SignatureCheck::State {
  PublicKey key;
  Signature signature;
  EVP_MD_CTX* hash = nullptr;  // prehashed: BLAKE2b-512 of the data so far
  std::string data;            // legacy: the data itself

  // EVP_MD_CTX_free accepts null, so the legacy mode needs no special case.
  ~State() { EVP_MD_CTX_free(hash); }
};

SignatureCheck::SignatureCheck(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here, not in the header, because unique_ptr needs the complete State to destroy it. A
// moved-from object has a null state_ and must not be fed or finished.
SignatureCheck::~SignatureCheck() = default;
SignatureCheck::SignatureCheck(SignatureCheck&&) noexcept = default;
SignatureCheck& SignatureCheck::operator=(SignatureCheck&&) noexcept = default;

UpdaterResult<SignatureCheck> SignatureCheck::prepare(std::string_view signature, std::string_view public_key) {
  // The key is read before the signature, so when both are bad the key's error is the one
  // reported.
  auto key_text = base64_to_string(public_key);
  if (!key_text) {
    // Whichever text was not UTF-8, the error names the signature as received.
    if (key_text.error().kind == Kind::SignatureUtf8) return fail(Kind::SignatureUtf8, signature);
    return std::unexpected(std::move(key_text.error()));
  }
  auto key = parse_public_key(*key_text);
  if (!key) return std::unexpected(std::move(key.error()));
  auto signature_text = base64_to_string(signature);
  if (!signature_text) return std::unexpected(std::move(signature_text.error()));
  auto parsed = parse_signature(*signature_text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // The id only tells which key the signature claims, which gives a clearer error before any data
  // is fed. The proof comes in finish().
  if (parsed->id != key->id) return fail(Kind::Signature, kOtherKey);

  auto state = std::make_unique<State>();
  state->key = *key;
  state->signature = std::move(*parsed);
  if (state->signature.prehashed) {
    state->hash = EVP_MD_CTX_new();
    if (state->hash == nullptr || EVP_DigestInit_ex(state->hash, EVP_blake2b512(), nullptr) != 1) {
      return fail(Kind::Signature, kVerificationFailed);
    }
  }
  return SignatureCheck(std::move(state));
}

void SignatureCheck::update(std::string_view bytes) {
  if (state_->hash) {
    EVP_DigestUpdate(state_->hash, bytes.data(), bytes.size());
  } else {
    state_->data.append(bytes);
  }
}

UpdaterResult<void> SignatureCheck::finish() {
  auto& s = *state_;
  std::string signed_message;
  if (s.hash) {
    std::array<unsigned char, 64> digest{};
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(s.hash, digest.data(), &size) != 1 || size != digest.size()) {
      return fail(Kind::Signature, kVerificationFailed);
    }
    signed_message.assign(reinterpret_cast<const char*>(digest.data()), digest.size());
  } else {
    // Moves the buffer out instead of copying it, so a second finish() would no longer see the
    // data.
    signed_message = std::move(s.data);
  }
  // For a prehashed signature the message is the 64 raw digest bytes, not their hex form.
  if (!ed25519_verify(s.key.key, s.signature.signature, signed_message))
    return fail(Kind::Signature, kVerificationFailed);
  // The trusted comment is bound to the signature by the global signature.
  std::string global_message(reinterpret_cast<const char*>(s.signature.signature.data()), s.signature.signature.size());
  // The message is the 64 signature bytes followed directly by the comment text, so a 20-byte
  // comment gives 84 bytes. A separator or a changed byte would make the check fail.
  global_message += s.signature.trusted_comment;
  if (!ed25519_verify(s.key.key, s.signature.global_signature, global_message)) {
    return fail(Kind::Signature, kVerificationFailed);
  }
  return {};
}

UpdaterResult<void> verify_signature(std::string_view data, std::string_view signature, std::string_view public_key) {
  auto check = SignatureCheck::prepare(signature, public_key);
  if (!check) return std::unexpected(std::move(check.error()));
  check->update(data);
  return check->finish();
}

}  // namespace quelb::updater
