/*
 * Turns package.json data into a PackageManifest along two paths that share one field numbering.
 * The lenient path pulls fields from a json::Reader and hands each to read_loose_field, whose
 * converters answer a default for values that do not fit. The strict path walks an already parsed
 * value, as object or array, and hands each field to read_strict_field, whose converters stop at
 * the first error. Both fill a fresh manifest, so a field that is skipped keeps its default, and
 * on failure the partly filled manifest is dropped. The debug text is built separately, in field
 * order.
 */
#include "core/records/package_manifest.hpp"

#include <algorithm>
#include <array>

#include "base/unicode.hpp"
#include "core/json/record.hpp"
#include "core/records/debug_text.hpp"

namespace brumo_vpm::records {

namespace {

using boost::json::value;
using buffered::as_view;

std::string quote_for_message(std::string_view text) { return debug_text::quoted(text); }

// ------------------------------------------------------------ conversions
// Shared by both readings: each answers the field's value or nullopt when the
// value does not convert (the lenient reading then takes the default, the
// strict reading words its own error).

std::optional<version::PartialUnityVersion> to_unity(std::string_view text) {
  return version::PartialUnityVersion::parse(text);
}

std::optional<std::string_view> string_of(const value& v) {
  if (!v.is_string()) return std::nullopt;
  return as_view(v.get_string());
}

// Walks the text one code point at a time. Empty text counts as blank because the loop does not
// run, while bytes that fail to decode count as content, so malformed text goes on to the URL
// parser instead of passing as absent.
bool is_blank(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto decoded = base::unicode::decode_utf8(text, pos);
    if (!decoded || !base::unicode::is_white_space(decoded->code_point)) return false;
    // The step is the encoded length in bytes, not one, so a multi-byte space is skipped whole.
    pos += decoded->length;
  }
  return true;
}

// ------------------------------------------------------------ lenient

std::optional<std::string> loose_string(const value& v) {
  auto s = string_of(v);
  if (!s) return std::nullopt;
  return std::string(*s);
}

// A value that is not a string and a string that does not parse end the same way, as an absent
// URL; the parser's error is dropped.
std::optional<url::Url> loose_url(const value& v) {
  auto s = string_of(v);
  if (!s) return std::nullopt;
  auto parsed = url::Url::parse(*s);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// All or nothing: one bad entry discards the whole map. A valid range followed by the number 5
// gives an empty map, not a map of one, so a partial dependency list is not mistaken for the full
// one.
OrderedMap<version::DependencyRange> loose_dependencies(const value& v) {
  OrderedMap<version::DependencyRange> out;
  if (!v.is_object()) return out;
  out.reserve(v.get_object().size());
  for (const auto& member : v.get_object()) {
    auto text = string_of(member.value());
    // Returns a new empty map rather than out, which may already hold earlier entries.
    if (!text) return {};
    auto range = version::DependencyRange::parse(*text);
    if (!range) return {};
    out.insert_or_assign(member.key(), std::move(*range));
  }
  return out;
}

// A null GUID is a valid entry here: the path is kept with no GUID. A value that is neither null
// nor a string empties the whole map, including the paths already gathered.
LegacyAssets loose_legacy(const value& v) {
  LegacyAssets out;
  if (!v.is_object()) return out;
  for (const auto& member : v.get_object()) {
    const value& guid = member.value();
    if (guid.is_null()) {
      out.insert_or_assign(std::string(member.key()), std::nullopt);
    } else if (guid.is_string()) {
      out.insert_or_assign(std::string(member.key()), std::string(as_view(guid.get_string())));
    } else {
      return {};
    }
  }
  return out;
}

// One element that is not a string, null included, empties the whole list; ["a", null] gives no
// strings rather than "a" alone.
std::vector<std::string> loose_strings(const value& v) {
  std::vector<std::string> out;
  if (!v.is_array()) return out;
  out.reserve(v.get_array().size());
  for (const auto& element : v.get_array()) {
    auto s = string_of(element);
    if (!s) return {};
    out.emplace_back(*s);
  }
  return out;
}

// Unlike the legacy maps, null is not accepted as a value here, and one such header drops the
// others too.
OrderedMap<std::string> loose_headers(const value& v) {
  OrderedMap<std::string> out;
  if (!v.is_object()) return out;
  for (const auto& member : v.get_object()) {
    auto s = string_of(member.value());
    if (!s) return {};
    out.insert_or_assign(member.key(), std::string(*s));
  }
  return out;
}

// The numeric value of each enumerator is used twice: as the index of its key in kKeys and as its
// position in the array form of an entry. Inserting or moving one therefore means changing kKeys
// and kFieldCount alike, and it shifts what each array position means.
enum class FieldId {
  Name,
  Version,
  DisplayName,
  Description,
  Unity,
  Url,
  ZipSha256,
  VpmDependencies,
  LegacyFolders,
  LegacyFiles,
  LegacyPackages,
  Headers,
  ChangelogUrl,
  DocumentationUrl,
  Keywords,
  Brumo,
};

// Must follow the order of FieldId. The compiler rejects too many strings but not too few: missing
// ones become empty views at the end, and field_of would then match an empty key to a field.
constexpr std::array<std::string_view, PackageManifest::kFieldCount> kKeys = {
    "name",         "version",          "displayName",   "description", "unity",          "url",
    "zipSHA256",    "vpmDependencies",  "legacyFolders", "legacyFiles", "legacyPackages", "headers",
    "changelogUrl", "documentationUrl", "keywords",      "brumo",
};

// Compares exact bytes, so "displayname" is not "displayName". The index found is the enumerator
// itself, and nullopt marks a key the manifest does not know.
std::optional<FieldId> field_of(std::string_view key) {
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    if (kKeys[i] == key) return static_cast<FieldId>(i);
  }
  return std::nullopt;
}

// Reads the value of one field from the pull reader into `out`. name and
// version are strict; every other value is read whole and converted, and a
// value that does not convert leaves the field at its default.
json::Result<void> read_loose_field(json::Reader& r, FieldId field, PackageManifest& out, bool& has_name,
                                    bool& has_version) {
  // The two strict fields are read with typed calls and return from this switch, so a wrong type
  // fails the record with the reader's error. The other fields fall through to the generic reading
  // below.
  switch (field) {
    case FieldId::Name: {
      auto name = r.read_string("a string");
      if (!name) return std::unexpected(std::move(name.error()));
      out.name = std::move(*name);
      has_name = true;
      return {};
    }
    case FieldId::Version: {
      auto text = r.read_str(version::Version::kExpecting);
      if (!text) return std::unexpected(std::move(text.error()));
      auto parsed = version::Version::parse(*text);
      if (!parsed) {
        // The text was a valid string but not a version, so the error is made through the reader
        // and quotes the text that was met.
        return std::unexpected(r.invalid_value(json::describe_string(*text), version::Version::kExpecting));
      }
      out.version = std::move(*parsed);
      has_version = true;
      return {};
    }
    default: break;
  }

  // The extension object keeps the first of repeated keys, like the manifest
  // itself; the maps keep the last value in the first position.
  auto keys = field == FieldId::Brumo ? json::DuplicateKeys::FirstWins : json::DuplicateKeys::LastInPlace;
  auto v = r.read_value(keys);
  // Leniency covers conversion alone: an error while reading the value itself still fails the
  // record. Since the value is consumed whole before it is converted, one that does not fit can be
  // dropped without disturbing the reading of the next field.
  if (!v) return std::unexpected(std::move(v.error()));
  switch (field) {
    case FieldId::DisplayName: out.display_name = loose_string(*v); break;
    case FieldId::Description: out.description = loose_string(*v); break;
    case FieldId::Unity: {
      auto s = string_of(*v);
      out.unity = s ? to_unity(*s) : std::nullopt;
      break;
    }
    case FieldId::Url: out.url = loose_url(*v); break;
    case FieldId::ZipSha256: out.zip_sha_256 = loose_string(*v); break;
    case FieldId::VpmDependencies: out.vpm_dependencies = loose_dependencies(*v); break;
    case FieldId::LegacyFolders: out.legacy_folders = loose_legacy(*v); break;
    case FieldId::LegacyFiles: out.legacy_files = loose_legacy(*v); break;
    case FieldId::LegacyPackages: out.legacy_packages = loose_strings(*v); break;
    case FieldId::Headers: out.headers = loose_headers(*v); break;
    case FieldId::ChangelogUrl: out.changelog_url = loose_url(*v); break;
    case FieldId::DocumentationUrl: out.documentation_url = loose_url(*v); break;
    case FieldId::Keywords: out.keywords = loose_strings(*v); break;
    // A failed conversion replaces the entire extension record with a default one.
    case FieldId::Brumo: out.brumo = LooseBrumoMeta::from_value(*v).value_or(BrumoMeta{}); break;
    // Both returned from the first switch; they are listed so that this one names each enumerator.
    case FieldId::Name:
    case FieldId::Version: break;
  }
  return {};
}

// ------------------------------------------------------------ strict

using Strict = BufferedResult<void>;

// Null returns without touching out, which leaves the field absent because the manifest starts out
// fresh. The other strict converters for optional fields treat null the same way.
Strict strict_string(const value& v, std::optional<std::string>& out) {
  if (v.is_null()) return {};
  if (!v.is_string()) return std::unexpected(buffered::invalid_type(v, "a string"));
  out = std::string(as_view(v.get_string()));
  return {};
}

Strict strict_string_list(const value& v, std::vector<std::string>& out) {
  if (v.is_null()) return {};
  if (!v.is_array()) return std::unexpected(buffered::invalid_type(v, "a sequence"));
  out.reserve(v.get_array().size());
  for (const auto& element : v.get_array()) {
    // Null is accepted for the list as a whole but not for an element, so [null] is an error while
    // null gives an empty list.
    if (!element.is_string()) return std::unexpected(buffered::invalid_type(element, "a string"));
    out.emplace_back(as_view(element.get_string()));
  }
  return {};
}

Strict strict_dependencies(const value& v, OrderedMap<version::DependencyRange>& out) {
  if (v.is_null()) return {};
  if (!v.is_object()) return std::unexpected(buffered::invalid_type(v, "a map"));
  out.reserve(v.get_object().size());
  // Sorted order decides two things: which bad entry is reported when there are several, and the
  // order in which the map stores its entries. {"b": .., "a": ..} is stored as a, b, whereas
  // loose_dependencies keeps the order it finds in the object.
  for (const auto* member : buffered::sorted_members(v.get_object())) {
    const value& range_value = member->value();
    if (!range_value.is_string()) {
      // A value of the wrong kind is reported as an invalid type, and a string that does not parse
      // as an invalid value; both name the same expected form.
      return std::unexpected(buffered::invalid_type(range_value, version::DependencyRange::kExpecting));
    }
    auto text = as_view(range_value.get_string());
    auto range = version::DependencyRange::parse(text);
    if (!range) {
      return std::unexpected(
          buffered::invalid_value(buffered::describe(range_value), version::DependencyRange::kExpecting));
    }
    out.insert_or_assign(member->key(), std::move(*range));
  }
  return {};
}

Strict strict_legacy(const value& v, LegacyAssets& out) {
  if (v.is_null()) return {};
  if (!v.is_object()) return std::unexpected(buffered::invalid_type(v, "a map"));
  for (const auto* member : buffered::sorted_members(v.get_object())) {
    const value& guid = member->value();
    // Null is a legitimate value for a path, not a missing one, so the path must still be
    // inserted; skipping it would lose the asset from the map.
    if (guid.is_null()) {
      out.insert_or_assign(std::string(member->key()), std::nullopt);
    } else if (guid.is_string()) {
      out.insert_or_assign(std::string(member->key()), std::string(as_view(guid.get_string())));
    } else {
      return std::unexpected(buffered::invalid_type(guid, "a string"));
    }
  }
  return {};
}

Strict strict_headers(const value& v, OrderedMap<std::string>& out) {
  if (v.is_null()) return {};
  if (!v.is_object()) return std::unexpected(buffered::invalid_type(v, "a map"));
  for (const auto* member : buffered::sorted_members(v.get_object())) {
    // A null header value fails here, although null for the whole map is accepted above.
    if (!member->value().is_string()) return std::unexpected(buffered::invalid_type(member->value(), "a string"));
    out.insert_or_assign(member->key(), std::string(as_view(member->value().get_string())));
  }
  return {};
}

// The download URL: no blank rule; a failure names the text.
Strict strict_url(const value& v, std::optional<url::Url>& out) {
  if (v.is_null()) return {};
  if (!v.is_string()) return std::unexpected(buffered::invalid_type(v, "a string representing an URL"));
  auto text = as_view(v.get_string());
  auto parsed = url::Url::parse(text);
  // The parser's message comes first and the quoted text after it. The text is still at hand
  // because it is a view into v, not something the parser consumed.
  if (!parsed)
    return std::unexpected(BufferedError{std::string(parsed.error().message()) + ": " + quote_for_message(text)});
  out = std::move(*parsed);
  return {};
}

// The changelog and documentation links: blank counts as absent; a failure is
// the URL parser's message alone.
Strict strict_link(const value& v, BoxedOptional<url::Url>& out) {
  if (v.is_null()) return {};
  if (!v.is_string()) return std::unexpected(buffered::invalid_type(v, "a string"));
  auto text = as_view(v.get_string());
  // Checked before parsing, since a blank text handed to the parser would be judged as a URL. Text
  // of three spaces leaves the link absent, while the same text in the download URL goes to the
  // parser.
  if (is_blank(text)) return {};
  auto parsed = url::Url::parse(text);
  if (!parsed) return std::unexpected(BufferedError{std::string(parsed.error().message())});
  out = std::move(*parsed);
  return {};
}

// Reads one field for both the object and the array form, so the two forms accept the same values
// and word their errors alike. Name and version have no null check, and null therefore fails them
// as an invalid type.
Strict read_strict_field(FieldId field, const value& v, PackageManifest& out) {
  switch (field) {
    case FieldId::Name:
      if (!v.is_string()) return std::unexpected(buffered::invalid_type(v, "a string"));
      out.name = std::string(as_view(v.get_string()));
      return {};
    case FieldId::Version: {
      if (!v.is_string()) return std::unexpected(buffered::invalid_type(v, version::Version::kExpecting));
      auto parsed = version::Version::parse(as_view(v.get_string()));
      if (!parsed) return std::unexpected(buffered::invalid_value(buffered::describe(v), version::Version::kExpecting));
      out.version = std::move(*parsed);
      return {};
    }
    case FieldId::DisplayName: return strict_string(v, out.display_name);
    case FieldId::Description: return strict_string(v, out.description);
    case FieldId::ZipSha256: return strict_string(v, out.zip_sha_256);
    case FieldId::Unity: {
      if (v.is_null()) return {};
      if (!v.is_string()) return std::unexpected(buffered::invalid_type(v, version::PartialUnityVersion::kExpecting));
      auto parsed = to_unity(as_view(v.get_string()));
      // Text that does not parse is an error here, whereas read_loose_field leaves the same field
      // absent.
      if (!parsed) {
        return std::unexpected(
            buffered::invalid_value(buffered::describe(v), version::PartialUnityVersion::kExpecting));
      }
      out.unity = *parsed;
      return {};
    }
    case FieldId::Url: return strict_url(v, out.url);
    case FieldId::VpmDependencies: return strict_dependencies(v, out.vpm_dependencies);
    case FieldId::LegacyFolders: return strict_legacy(v, out.legacy_folders);
    case FieldId::LegacyFiles: return strict_legacy(v, out.legacy_files);
    case FieldId::LegacyPackages: return strict_string_list(v, out.legacy_packages);
    case FieldId::Headers: return strict_headers(v, out.headers);
    case FieldId::ChangelogUrl: return strict_link(v, out.changelog_url);
    case FieldId::DocumentationUrl: return strict_link(v, out.documentation_url);
    case FieldId::Keywords: return strict_string_list(v, out.keywords);
    case FieldId::Brumo: {
      // The value is passed on as it is, null included, so BrumoMeta decides what null means, and
      // its error is handed up unchanged.
      auto meta = BrumoMeta::from_buffered(v);
      if (!meta) return std::unexpected(std::move(meta.error()));
      out.brumo = std::move(*meta);
      return {};
    }
  }
  // Each enumerator returns inside the switch, so this is reached just by a FieldId outside the
  // enumeration.
  return {};
}

std::string url_debug(const url::Url& u) { return "Url(" + debug_text::quoted(u.href()) + ")"; }

// Builds a list of views and pointers into assets instead of copying the texts; they need to last
// no longer than this call.
std::string legacy_debug(const LegacyAssets& assets) {
  // Sorted so the text does not depend on the hash order.
  std::vector<std::pair<std::string_view, const std::optional<std::string>*>> entries;
  entries.reserve(assets.size());
  for (const auto& [k, v] : assets) entries.emplace_back(k, &v);
  // Pairs compare by path first, and the pointers would matter just for equal paths.
  std::sort(entries.begin(), entries.end());
  return debug_text::map(entries, [](const std::optional<std::string>* guid) {
    return debug_text::option(*guid, [](const std::string& s) { return debug_text::quoted(s); });
  });
}

}  // namespace

// Describes each field to json::read_record, which drives the reading and calls back into
// read_loose_field for the value. The keys come from kKeys, so the lenient and strict paths
// recognise the same names.
json::Result<PackageManifest> LooseManifest::read(json::Reader& r) {
  PackageManifest out;
  bool has_name = false;
  bool has_version = false;
  // Pairs a key with a callback for its value. The id is captured by value because it is a
  // parameter of this lambda and is gone once the Field is returned; the manifest and the flags
  // are locals of read and can be captured by reference.
  auto field = [&](FieldId id, json::Presence presence) {
    return json::Field{kKeys[static_cast<std::size_t>(id)], presence,
                       [&out, &has_name, &has_version, id](json::Reader& r) {
                         return read_loose_field(r, id, out, has_name, has_version);
                       }};
  };
  using json::Presence;
  // The fields are passed in FieldId order. Surplus elements are requested as an error here, while
  // deserialize_buffered ignores what follows the sixteenth element.
  auto done = json::read_record(
      r, kShapeName, json::RecordOptions{json::DuplicateFields::FirstWins, json::SurplusElements::Error},
      field(FieldId::Name, Presence::Required), field(FieldId::Version, Presence::Required),
      field(FieldId::DisplayName, Presence::Optional), field(FieldId::Description, Presence::Optional),
      field(FieldId::Unity, Presence::Optional), field(FieldId::Url, Presence::Optional),
      field(FieldId::ZipSha256, Presence::Optional), field(FieldId::VpmDependencies, Presence::Optional),
      field(FieldId::LegacyFolders, Presence::Optional), field(FieldId::LegacyFiles, Presence::Optional),
      field(FieldId::LegacyPackages, Presence::Optional), field(FieldId::Headers, Presence::Optional),
      field(FieldId::ChangelogUrl, Presence::Optional), field(FieldId::DocumentationUrl, Presence::Optional),
      field(FieldId::Keywords, Presence::Optional), field(FieldId::Brumo, Presence::Optional));
  if (!done) return std::unexpected(std::move(done.error()));
  return out;
}

json::Result<PackageManifest> LooseManifest::read(std::string_view text) {
  json::Reader reader(text);
  return read(reader);
}

// Accepts an entry as an object or as a positional array and fails on other kinds. Both branches
// go through read_strict_field and stop at its first error.
BufferedResult<PackageManifest> PackageManifest::deserialize_buffered(const boost::json::value& entry) {
  PackageManifest out;
  if (entry.is_object()) {
    bool has_name = false;
    bool has_version = false;
    // Errors surface in key order, not document order: with a bad "version" and a bad "url", the
    // one for "url" is reported, since u sorts before v.
    for (const auto* member : buffered::sorted_members(entry.get_object())) {
      auto field = field_of(member->key());
      // Unknown keys are passed over without looking at their values, so extra members of whatever
      // type do not fail an entry.
      if (!field) continue;
      auto done = read_strict_field(*field, member->value(), out);
      if (!done) return std::unexpected(std::move(done.error()));
      has_name = has_name || *field == FieldId::Name;
      has_version = has_version || *field == FieldId::Version;
    }
    // Checked after the loop, so a bad value in a present field is reported ahead of a missing
    // name. With both missing, name is the one reported.
    if (!has_name) return std::unexpected(buffered::missing_field("name"));
    if (!has_version) return std::unexpected(buffered::missing_field("version"));
    return out;
  }
  if (entry.is_array()) {
    const auto& array = entry.get_array();
    // Name and version are the first two positions and have no default, so a shorter array cannot
    // supply both. With two to fifteen elements the remaining fields keep their defaults.
    if (array.size() < 2) {
      return std::unexpected(buffered::invalid_length(array.size(), "struct PackageManifest with 16 elements"));
    }
    // An array of 18 elements is read as its first 16. The cap also keeps the cast below within
    // FieldId.
    std::size_t count = std::min(array.size(), kFieldCount);
    for (std::size_t i = 0; i < count; ++i) {
      auto done = read_strict_field(static_cast<FieldId>(i), array[i], out);
      if (!done) return std::unexpected(std::move(done.error()));
    }
    return out;
  }
  return std::unexpected(buffered::invalid_type(entry, "struct PackageManifest"));
}

// Each part is appended by hand in declaration order, so a new field needs its own line here to
// show up in the text.
std::string PackageManifest::debug_string() const {
  auto text = [](const std::string& s) { return debug_text::quoted(s); };
  std::string out = "PackageManifest { ";
  out += "name: " + text(name);
  out += ", version: " + version.debug_string();
  out += ", display_name: " + debug_text::option(display_name, text);
  out += ", description: " + debug_text::option(description, text);
  out += ", unity: " + debug_text::option(unity, [](const auto& u) { return u.debug_string(); });
  out += ", url: " + debug_text::option(url, url_debug);
  out += ", zip_sha_256: " + debug_text::option(zip_sha_256, text);
  // Dependencies and headers print in the order their maps hold them, so two manifests with the
  // same entries in a different order give different texts; the legacy maps are sorted first.
  out += ", vpm_dependencies: " + debug_text::map(vpm_dependencies, [](const version::DependencyRange& range) {
           return "DependencyRange(" + range.range.debug_string() + ")";
         });
  out += ", legacy_folders: " + legacy_debug(legacy_folders);
  out += ", legacy_files: " + legacy_debug(legacy_files);
  out += ", legacy_packages: " + debug_text::string_list(legacy_packages);
  out += ", headers: " + debug_text::map(headers, text);
  out += ", changelog_url: " + debug_text::option(changelog_url, url_debug);
  out += ", documentation_url: " + debug_text::option(documentation_url, url_debug);
  out += ", keywords: " + debug_text::string_list(keywords);
  out += ", brumo: " + brumo.debug_string();
  out += " }";
  return out;
}

}  // namespace brumo_vpm::records
