/*
 * Reads, checks and writes the JSON text of a template file. parse_template_file goes over the
 * bytes twice, once for the header and once for the content, then hands the result to
 * check_template_content; serialize_template_file goes the other way and does not check ids. The
 * id rules sit in small predicates that the reader and the check share, so ids that pass the check
 * before a save are accepted when the file is read again. Failures come back as values, and no
 * state is kept between calls.
 */
#include "app/templates/template_file.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include <fmt/format.h>

#include "base/paths.hpp"
#include "core/json/reader.hpp"
#include "core/json/record.hpp"
#include "core/json/writer.hpp"

namespace quelb::templates {

namespace json = brumo_vpm::json;
using brumo_vpm::version::VersionRange;

namespace {

constexpr std::string_view kIdExpecting = "a valid quelb template id";
constexpr std::string_view kDateExpecting = "an RFC 3339 date and time";

bool is_ascii_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// An unsigned 32-bit decimal number: an optional "+", then digits only.
bool is_u32_text(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars reports an error for a number past 32 bits, so "4294967295" passes and "4294967296"
  // does not.
  return error == std::errc() && end == text.data() + text.size();
}

// Accepts major version 1 with any minor version that fits 32 bits: "1.0" and "1.7" pass, "2.0"
// does not. Text without a dot is refused, and so is "1.0.0", since the split is at the first dot
// and "0.0" is no number.
bool is_supported_format_version(std::string_view text) {
  const auto dot = text.find('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view major = text.substr(0, dot);
  const std::string_view minor = text.substr(dot + 1);
  if (!is_u32_text(major) || !is_u32_text(minor)) return false;
  std::uint32_t major_value = 0;
  // from_chars takes no leading "+", so it is cut off here again. The result needs no check
  // because is_u32_text has already shown that the digits parse.
  const std::string_view digits = major.starts_with('+') ? major.substr(1) : major;
  std::from_chars(digits.data(), digits.data() + digits.size(), major_value);
  return major_value == 1;
}

std::string invalid_id_message(std::string_view id) {
  return json::invalid_value_message(json::describe_string(id), kIdExpecting);
}

// A template id as a file holds it: a string passing the character rule.
auto read_template_id(std::string& out) {
  // The callable writes through a reference to the caller's string, so it must not outlive that
  // string. The string is assigned only after the character rule has passed; a failed read leaves
  // it as it was.
  return [&out](json::Reader& r) -> json::Result<void> {
    auto text = r.read_str(kIdExpecting);
    if (!text) return std::unexpected(std::move(text.error()));
    if (!validate_template_id(*text)) {
      return std::unexpected(r.invalid_value(json::describe_string(*text), kIdExpecting));
    }
    out.assign(*text);
    return {};
  };
}

json::Result<VersionRange> read_range(json::Reader& r) {
  auto text = r.read_str(VersionRange::kExpecting);
  if (!text) return std::unexpected(std::move(text.error()));
  auto range = VersionRange::parse(*text);
  if (!range) return std::unexpected(r.invalid_value(json::describe_string(*text), VersionRange::kExpecting));
  return std::move(*range);
}

json::Result<base::UtcDateTime> read_date(json::Reader& r) {
  auto text = r.read_str(kDateExpecting);
  if (!text) return std::unexpected(std::move(text.error()));
  std::string date(*text);
  // "UTC" in any letter case stands for "Z".
  if (date.size() >= 3) {
    // Compares an upper-case copy of the last three characters, so "2024-05-06T07:08:09utc"
    // becomes "2024-05-06T07:08:09Z" before it is parsed.
    std::string suffix = date.substr(date.size() - 3);
    for (char& c : suffix) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (suffix == "UTC") date.replace(date.size() - 3, 3, "Z");
  }
  auto parsed = base::parse_rfc3339(date);
  if (!parsed) return std::unexpected(r.custom(parsed.error().describe()));
  return *parsed;
}

}  // namespace

bool validate_template_id(std::string_view id) {
  if (id.empty()) return false;
  for (const char c : id) {
    const bool allowed =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

// The family prefix has no dot at its end, so "com.kelvoran.brumox" counts as family too and is
// refused, as are the built-in ids. That keeps a file from taking the id of a built-in entry in
// the list.
bool is_allowed_template_id(std::string_view id) {
  if (!id.starts_with(kFamilyPrefix)) return true;
  if (!id.starts_with(kUserPrefix)) return false;
  const std::string_view digits = id.substr(kUserPrefix.size());
  return digits.size() == 32 && std::all_of(digits.begin(), digits.end(), is_ascii_lower_hex);
}

// Built-in ids pass here although is_allowed_template_id refuses them: a file may build on
// "com.kelvoran.brumo.blank" but not call itself that.
bool is_allowed_template_base(std::string_view base) {
  return !base.starts_with(kUserPrefix) && !base.starts_with(kDizPrefix);
}

json::Result<QuelbTemplateContent> parse_template_file(std::string_view bytes) {
  bytes = bytes.substr(0, std::min(bytes.find('\0'), bytes.size()));

  std::string type;
  std::string format_version;
  {
    // The header is read on its own first, so that a file of another type or format is refused as
    // such and not for a content member it lacks or writes differently.
    json::Reader r(bytes);
    auto header = json::read_record(r, "MagicParser", {}, json::required("$type", json::into(type)),
                                    json::required("formatVersion", json::into(format_version)));
    if (!header) return std::unexpected(std::move(header.error()));
    if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
  }
  if (type != kTemplateType) return std::unexpected(json::Error(json::ErrorKind::Data, "Invalid $type"));
  if (!is_supported_format_version(format_version)) {
    return std::unexpected(json::Error(json::ErrorKind::Data, "Unsupported formatVersion: " + format_version));
  }

  QuelbTemplateContent content;
  json::Reader r(bytes);
  auto read = json::read_record(
      r, "QuelbTemplateContent", {}, json::required("displayName", json::into(content.display_name)),
      json::optional("updateDate",
                     [&](json::Reader& r) { return json::read_nullable(r, content.update_date, read_date); }),
      json::optional("id",
                     [&](json::Reader& r) {
                       // read_nullable takes a function that returns the value, while
                       // read_template_id fills a string it is given; the local string joins the
                       // two.
                       return json::read_nullable(r, content.id, [](json::Reader& r) -> json::Result<std::string> {
                         std::string id;
                         if (auto done = read_template_id(id)(r); !done)
                           return std::unexpected(std::move(done.error()));
                         return id;
                       });
                     }),
      json::required("base", read_template_id(content.base)),
      json::optional("unityVersion",
                     [&](json::Reader& r) { return json::read_nullable(r, content.unity_version, read_range); }),
      json::optional("vpmDependencies",
                     [&](json::Reader& r) {
                       content.vpm_dependencies.clear();
                       return json::read_map(r, [&](std::string_view name, json::Reader& r) -> json::Result<void> {
                         // The key view lives only until the value is read.
                         std::string key(name);
                         auto range = read_range(r);
                         if (!range) return std::unexpected(std::move(range.error()));
                         content.vpm_dependencies.insert_or_assign(std::move(key), std::move(*range));
                         return {};
                       });
                     }),
      json::optional("unityPackages", [&](json::Reader& r) {
        content.unity_packages.clear();
        return json::read_seq(r, [&](json::Reader& r) -> json::Result<void> {
          auto path = r.read_str();
          if (!path) return std::unexpected(std::move(path.error()));
          content.unity_packages.push_back(base::paths::from_utf8(*path));
          return {};
        });
      }));
  if (!read) return std::unexpected(std::move(read.error()));
  if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));

  // While reading, id and base met the character rule alone; the family rules are applied here,
  // after the whole text has been read, so their error is made without a position.
  if (auto checked = check_template_content(content); !checked) {
    return std::unexpected(json::Error(json::ErrorKind::Data, std::move(checked.error())));
  }
  return content;
}

std::expected<void, std::string> check_template_content(const QuelbTemplateContent& content) {
  // A missing id is fine, as load_templates makes one up for the list. The base has no such way
  // out, and an empty one fails the character rule.
  if (content.id && (!validate_template_id(*content.id) || !is_allowed_template_id(*content.id))) {
    return std::unexpected(invalid_id_message(*content.id));
  }
  if (!validate_template_id(content.base) || !is_allowed_template_base(content.base)) {
    return std::unexpected(invalid_id_message(content.base));
  }
  return {};
}

std::expected<std::string, std::string> serialize_template_file(const QuelbTemplateContent& content) {
  json::Writer w(json::Layout::PrettyLf);
  w.begin_object();
  w.key("$type");
  w.string(kTemplateType);
  w.key("formatVersion");
  // Must stay a version that is_supported_format_version accepts, or files written here could not
  // be read back.
  w.string("1.0");
  w.key("displayName");
  w.string(content.display_name);
  w.key("updateDate");
  // A date, id or Unity range without a value is written as null and not left out; the reader
  // takes null for these three.
  if (content.update_date) {
    w.string(base::format_rfc3339(*content.update_date, base::UtcOffsetStyle::Z));
  } else {
    w.null();
  }
  w.key("id");
  if (content.id) {
    w.string(*content.id);
  } else {
    w.null();
  }
  w.key("base");
  w.string(content.base);
  w.key("unityVersion");
  if (content.unity_version) {
    w.string(content.unity_version->to_string());
  } else {
    w.null();
  }
  w.key("vpmDependencies");
  w.begin_object();
  for (const auto& [name, range] : content.vpm_dependencies) {
    w.key(name);
    w.string(range.to_string());
  }
  w.end_object();
  w.key("unityPackages");
  w.begin_array();
  for (const auto& path : content.unity_packages) {
    // A strict conversion: one bad path fails the whole text, as a replaced character would name a
    // different file.
    auto text = base::paths::to_utf8(path);
    if (!text) return std::unexpected("path contains invalid UTF-8 characters");
    w.string(*text);
  }
  w.end_array();
  w.end_object();
  return w.take();
}

std::expected<VpmDependencies, std::string> parse_template_vpm_ranges(
    const std::vector<std::pair<std::string, std::string>>& pairs) {
  VpmDependencies out;
  for (const auto& [name, text] : pairs) {
    auto range = VersionRange::parse(text);
    if (!range) return std::unexpected(fmt::format("Bad Version Range ({}): {}", text, range.error().message()));
    out.insert_or_assign(name, std::move(*range));
  }
  return out;
}

}  // namespace quelb::templates
