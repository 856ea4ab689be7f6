/*
 * Turns the JSON description of a release into a RemoteRelease, orders release versions, and
 * selects installer arguments for an install scope. RemoteRelease::parse() creates one
 * json::Reader and hands it down through read_release(), read_platforms() and read_platform().
 * Each of these consumes one value and leaves the reader just after it, so the order of calls must
 * follow the text. The first error is passed up unchanged and ends the parse. Version strings go
 * through ReleaseVersion::parse(), which is stricter than the core parser it builds on.
 */
#include "app/updater/release.hpp"

#include <algorithm>

#include "core/json/error.hpp"
#include "core/json/record.hpp"

namespace quelb::updater {

namespace json = brumo_vpm::json;

namespace {

// False for empty text, so an empty identifier never counts as a number.
bool is_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Empty text gives no identifiers, but empty parts are kept: "a..b" gives "a", "" and "b".
// valid_identifiers() relies on this to refuse doubled or trailing dots.
std::vector<std::string_view> identifiers(std::string_view text) {
  std::vector<std::string_view> out;
  if (text.empty()) return out;
  for (;;) {
    const auto dot = text.find('.');
    out.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return out;
    text.remove_prefix(dot + 1);
  }
}

bool valid_identifiers(std::string_view text, bool prerelease) {
  for (auto id : identifiers(text)) {
    if (id.empty()) return false;
    const bool allowed = std::all_of(id.begin(), id.end(), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
    if (!allowed) return false;
    // Leading zeros are refused only in prerelease numbers: "01" fails there but passes as build
    // metadata, while "0" and "0a" pass in both.
    if (prerelease && is_digits(id) && id.size() > 1 && id[0] == '0') return false;
  }
  return true;
}

// Two numeric identifiers by value; of equal values the one with more
// leading zeros is higher.
std::strong_ordering compare_numbers(std::string_view a, std::string_view b) {
  auto strip = [](std::string_view s) {
    const auto first = s.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view() : s.substr(first);
  };
  const auto va = strip(a), vb = strip(b);
  if (auto c = va.size() <=> vb.size(); c != 0) return c;
  if (auto c = va <=> vb; c != 0) return c;
  return a.size() <=> b.size();
}

std::strong_ordering compare_build(std::string_view a, std::string_view b) {
  // A version without build metadata ranks below one with it, and two without are equal.
  if (a.empty() || b.empty()) return !a.empty() <=> !b.empty();
  const auto ia = identifiers(a), ib = identifiers(b);
  for (std::size_t i = 0; i < std::min(ia.size(), ib.size()); ++i) {
    const bool na = is_digits(ia[i]), nb = is_digits(ib[i]);
    std::strong_ordering c = std::strong_ordering::equal;
    if (na && nb) {
      c = compare_numbers(ia[i], ib[i]);
    } else if (na != nb) {
      // A numeric identifier ranks below one with letters or a hyphen, so "1" comes before
      // "alpha".
      c = na ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      c = ia[i] <=> ib[i];
    }
    if (c != 0) return c;
  }
  // With all shared identifiers equal, the longer list is higher: "1.2" comes before "1.2.1".
  return ia.size() <=> ib.size();
}

}  // namespace

// Drops every leading 'v' first, so the later comparison with the printed form is made against
// "1.2.3" when given "v1.2.3".
std::optional<ReleaseVersion> ReleaseVersion::parse(std::string_view text) {
  while (text.starts_with('v')) text.remove_prefix(1);
  auto version = brumo_vpm::version::Version::parse(text);
  if (!version) return std::nullopt;
  if (!valid_identifiers(version->pre.as_str(), true) || !valid_identifiers(version->build.as_str(), false)) {
    return std::nullopt;
  }
  // The core's reader takes nothing this one would not, but it is lenient
  // where Semantic Versioning is strict; the printed form must be the text.
  if (version->to_string() != text) return std::nullopt;
  return ReleaseVersion{std::move(*version)};
}

// Build metadata counts only when the core comparison finds neither side lower. With that tie,
// "1.2.3+2" ranks below "1.2.3+10", because 2 and 10 are compared as numbers.
std::strong_ordering operator<=>(const ReleaseVersion& a, const ReleaseVersion& b) {
  const auto c = a.version <=> b.version;
  if (c < 0) return std::strong_ordering::less;
  if (c > 0) return std::strong_ordering::greater;
  return compare_build(a.version.build.as_str(), b.version.build.as_str());
}

// The pointer refers into `platforms`, so it lasts only while this release exists and that list is
// unchanged. The key must match exactly; null means there is no such entry.
const ReleaseManifestPlatform* RemoteRelease::platform(std::string_view key) const {
  for (const auto& [name, entry] : platforms) {
    if (name == key) return &entry;
  }
  return nullptr;
}

namespace {

constexpr std::string_view kReleaseName = "RemoteRelease";
constexpr std::string_view kPlatformName = "ReleaseManifestPlatform";

json::Result<void> read_version(json::Reader& r, ReleaseVersion& out) {
  auto text = r.read_str("a semver version");
  if (!text) return std::unexpected(std::move(text.error()));
  auto version = ReleaseVersion::parse(*text);
  // The error is built by the reader and quotes the text as received, including any leading 'v'.
  if (!version) return std::unexpected(r.invalid_value(json::describe_string(*text), "a semver version"));
  out = std::move(*version);
  return {};
}

json::Result<void> read_notes(json::Reader& r, std::optional<std::string>& out) {
  return json::read_nullable(r, out, [](json::Reader& r) { return r.read_string(); });
}

json::Result<void> read_args(json::Reader& r, std::vector<std::string>& out) {
  out.clear();
  auto begun = r.begin_array();
  if (!begun) return begun;
  for (;;) {
    auto more = r.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return {};
    auto arg = r.read_string();
    if (!arg) return std::unexpected(std::move(arg.error()));
    out.push_back(std::move(*arg));
  }
}

// Accepts an object with named fields or an array in the order url, signature, args. In both forms
// args may be left out and then stays empty.
json::Result<ReleaseManifestPlatform> read_platform(json::Reader& r) {
  ReleaseManifestPlatform out;
  auto kind = r.begin_record(kPlatformName);
  if (!kind) return std::unexpected(std::move(kind.error()));
  const auto read_string = [&r](std::string& field) -> json::Result<void> {
    auto text = r.read_string();
    if (!text) return std::unexpected(std::move(text.error()));
    field = std::move(*text);
    return {};
  };
  if (*kind == json::ValueKind::Array) {
    constexpr std::size_t kFields = 3;
    for (std::size_t i = 0; i < kFields; ++i) {
      auto more = r.next_element();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) {
        // An array that ends early is accepted only when just args is missing: ["u", "s"] passes,
        // while ["u"] fails with length 1. The end was already read by next_element(), so this
        // path does not call end_array().
        if (i < 2) return std::unexpected(r.invalid_length(i, "struct ReleaseManifestPlatform with 3 elements"));
        return out;
      }
      auto done = i == 0 ? read_string(out.url) : i == 1 ? read_string(out.signature) : read_args(r, out.args);
      if (!done) return std::unexpected(std::move(done.error()));
    }
    // All three elements have been read, so the array still has to be closed here.
    auto end = r.end_array();
    if (!end) return std::unexpected(std::move(end.error()));
    return out;
  }
  bool url = false, signature = false, args = false;
  for (;;) {
    auto key = r.next_key();
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) break;
    const std::string_view name = **key;
    // The pointer does two jobs: null marks an unknown key, and otherwise its target tells which
    // field to read and whether it was met before.
    bool* seen = name == "url" ? &url : name == "signature" ? &signature : name == "args" ? &args : nullptr;
    if (!seen) {
      // The value of an unknown key must still be consumed, or the reader would not stand at the
      // next key.
      auto skipped = r.skip_value();
      if (!skipped) return std::unexpected(std::move(skipped.error()));
      continue;
    }
    if (*seen) return std::unexpected(r.duplicate_field(name));
    *seen = true;
    auto done = seen == &url         ? read_string(out.url)
                : seen == &signature ? read_string(out.signature)
                                     : read_args(r, out.args);
    if (!done) return std::unexpected(std::move(done.error()));
  }
  if (!url) return std::unexpected(r.missing_field("url"));
  if (!signature) return std::unexpected(r.missing_field("signature"));
  return out;
}

json::Result<void> read_platforms(json::Reader& r, std::vector<std::pair<std::string, ReleaseManifestPlatform>>& out) {
  out.clear();
  auto begun = r.begin_object();
  if (!begun) return begun;
  for (;;) {
    auto key = r.next_key();
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) return {};
    // Copied before read_platform() moves the reader on, since the name is needed again
    // afterwards.
    std::string name(**key);
    auto entry = read_platform(r);
    if (!entry) return std::unexpected(std::move(entry.error()));
    // A platform named twice: the later entry stands, in the earlier place.
    auto existing = std::find_if(out.begin(), out.end(), [&](const auto& p) { return p.first == name; });
    if (existing != out.end()) {
      // Replaces the whole entry, so args from the earlier one do not carry over when the later
      // one has none.
      existing->second = std::move(*entry);
    } else {
      out.emplace_back(std::move(name), std::move(*entry));
    }
  }
}

json::Result<RemoteRelease> read_release(json::Reader& r) {
  RemoteRelease out;
  auto kind = r.begin_record(kReleaseName);
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (*kind == json::ValueKind::Array) {
    for (std::size_t i = 0; i < 3; ++i) {
      auto more = r.next_element();
      if (!more) return std::unexpected(std::move(more.error()));
      // Unlike in the object form, notes cannot be left out here, because the position decides the
      // field: a two-element array fails with length 2.
      if (!*more) return std::unexpected(r.invalid_length(i, "struct RemoteRelease with 3 elements"));
      auto done = i == 0   ? read_version(r, out.version)
                  : i == 1 ? read_notes(r, out.notes)
                           : read_platforms(r, out.platforms);
      if (!done) return std::unexpected(std::move(done.error()));
    }
    auto end = r.end_array();
    if (!end) return std::unexpected(std::move(end.error()));
    return out;
  }
  bool version = false, notes = false, platforms = false;
  for (;;) {
    auto key = r.next_key();
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) break;
    const std::string_view name = **key;
    // "name" is another spelling of "version", not a second field.
    bool* seen = name == "version" || name == "name" ? &version
                 : name == "notes"                   ? &notes
                 : name == "platforms"               ? &platforms
                                                     : nullptr;
    if (!seen) {
      auto skipped = r.skip_value();
      if (!skipped) return std::unexpected(std::move(skipped.error()));
      continue;
    }
    // "version" followed by "name" is a duplicate, and the error names "version" whichever
    // spelling came second.
    if (*seen) return std::unexpected(r.duplicate_field(name == "name" ? "version" : name));
    *seen = true;
    auto done = seen == &version ? read_version(r, out.version)
                : seen == &notes ? read_notes(r, out.notes)
                                 : read_platforms(r, out.platforms);
    if (!done) return std::unexpected(std::move(done.error()));
  }
  // Notes are not checked, so a release without them keeps an empty optional.
  if (!version) return std::unexpected(r.missing_field("version"));
  if (!platforms) return std::unexpected(r.missing_field("platforms"));
  return out;
}

}  // namespace

json::Result<RemoteRelease> RemoteRelease::parse(std::string_view body) {
  json::Reader r(body);
  auto release = read_release(r);
  if (!release) return release;
  // Runs after the release has been read, and an error here discards the parsed release.
  auto end = r.finish();
  if (!end) return std::unexpected(std::move(end.error()));
  return release;
}

// Plain arguments pass through in order. One starting with '!' is a conditional "!mark:argument":
// "!peruser:/S" yields "/S" for PerUser and nothing for Machine. An unknown mark, or one without a
// colon, is dropped and never reaches the installer.
std::vector<std::string> installer_arguments(const std::vector<std::string>& args, InstallScope scope) {
  std::vector<std::string> out;
  for (const auto& arg : args) {
    if (!arg.starts_with('!')) {
      out.push_back(arg);
      continue;
    }
    const auto colon = arg.find(':');
    if (colon == std::string::npos) continue;
    const std::string_view mark = std::string_view(arg).substr(0, colon);
    if ((mark == "!peruser" && scope == InstallScope::PerUser) ||
        (mark == "!machine" && scope == InstallScope::Machine)) {
      // Only the first colon splits, so later colons, as in a drive path, stay in the argument.
      out.push_back(arg.substr(colon + 1));
    }
  }
  return out;
}

}  // namespace quelb::updater
