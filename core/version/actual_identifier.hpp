#pragma once
// Dot-separated identifier lists: the prerelease ("-rc.1") and build metadata
// ("+build.5") of versions and partial versions.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "core/version/parsing_buf.hpp"

namespace brumo_vpm::version {

enum class IdentifierKind : std::uint8_t {
  // An identifier that begins with "0" must be all digits.
  Prerelease,
  // Any run of letters, digits and "-".
  Build,
};

// Reads one identifier list of `kind` from the front of `buf` and returns the
// consumed text (identifiers and the dots between them). Stops before the
// first character that cannot continue the list.
std::expected<std::string_view, ParseVersionError> parse_identifiers(ParsingBuf& buf, IdentifierKind kind);

// The order of two prerelease texts; an empty text is a release and sorts
// above every prerelease. Numeric identifiers compare by length first, so
// leading zeros count ("01" > "9").
std::weak_ordering compare_prerelease(std::string_view a, std::string_view b);

// An owned identifier list. The text is kept exactly as written; the empty
// text means "none".
template <IdentifierKind K>
class ActualIdentifier {
 public:
  ActualIdentifier() = default;

  // Reads one identifier list from the front of `buf`.
  static std::expected<ActualIdentifier, ParseVersionError> parse(ParsingBuf& buf) {
    auto text = parse_identifiers(buf, K);
    if (!text) return std::unexpected(text.error());
    return ActualIdentifier(std::string(*text));
  }

  // The whole of `text` must be one identifier list.
  static std::expected<ActualIdentifier, ParseVersionError> parse(std::string_view text) {
    ParsingBuf buf(text);
    auto result = parse(buf);
    if (!result) return result;
    if (!buf.is_empty()) return std::unexpected(ParseVersionError{ParseVersionError::Kind::Invalid});
    return result;
  }
  static std::expected<ActualIdentifier, ParseVersionError> from_str(std::string_view text) { return parse(text); }

  // For texts already known to follow the grammar (or the empty text).
  static ActualIdentifier new_unchecked(std::string text) { return ActualIdentifier(std::move(text)); }

  bool is_empty() const { return text_.empty(); }
  std::string_view as_str() const { return text_; }

  friend bool operator==(const ActualIdentifier&, const ActualIdentifier&) = default;

  // Only prereleases are ordered; build metadata never takes part in order.
  friend std::weak_ordering operator<=>(const ActualIdentifier& a, const ActualIdentifier& b)
    requires(K == IdentifierKind::Prerelease)
  {
    return compare_prerelease(a.text_, b.text_);
  }

  // "Prerelease(rc.1)" / "BuildMetadata(5)"; diagnostics only.
  std::string debug_string() const {
    return std::string(K == IdentifierKind::Prerelease ? "Prerelease(" : "BuildMetadata(") + text_ + ")";
  }

 private:
  explicit ActualIdentifier(std::string text) : text_(std::move(text)) {}

  std::string text_;
};

using Prerelease = ActualIdentifier<IdentifierKind::Prerelease>;
using BuildMetadata = ActualIdentifier<IdentifierKind::Build>;

// The build metadata after a "+" at the front of `buf`; none when no "+"
// stands there. Versions and partial versions read it alike.
std::expected<BuildMetadata, ParseVersionError> parse_build_suffix(ParsingBuf& buf);

// "-rc.1" and "+build.5" as a version prints them after its numbers; an empty
// list prints nothing.
void append_suffixes(std::string& out, const Prerelease& pre, const BuildMetadata& build);

}  // namespace brumo_vpm::version

template <brumo_vpm::version::IdentifierKind K>
struct std::hash<brumo_vpm::version::ActualIdentifier<K>> {
  std::size_t operator()(const brumo_vpm::version::ActualIdentifier<K>& id) const noexcept {
    return std::hash<std::string_view>{}(id.as_str());
  }
};
