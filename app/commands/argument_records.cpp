/*
 * Turns JSON front-end records into typed values for the argument decoder, with the caller's
 * reader supplying the input. Each record reader hands read_record one callback per field, and the
 * callbacks fill locals of that reader. The record is returned only once read_record has
 * succeeded, so a failure part way through yields an error and no half-filled record. Checks
 * beyond JSON itself, on dates, URLs and base64, are reported through the same reader's custom
 * errors, so callers handle one kind of error.
 */
#include "app/commands/argument_records.hpp"

#include <algorithm>

#include "base/base64.hpp"
#include "core/json/record.hpp"

namespace quelb::commands {

namespace json = brumo_vpm::json;

namespace {

// The returned callback keeps a reference to `out`, so `out` must outlive the read. Null is tested
// before the string, because read_str is for text; it clears `out` and counts as success, while
// text that is not an RFC 3339 date fails the record.
auto read_date_into(std::optional<base::UtcDateTime>& out) {
  return [&out](json::Reader& r) -> json::Result<void> {
    auto is_null = r.consume_null();
    if (!is_null) return std::unexpected(std::move(is_null.error()));
    if (*is_null) {
      out.reset();
      return {};
    }
    auto text = r.read_str();
    if (!text) return std::unexpected(std::move(text.error()));
    auto date = base::parse_rfc3339(*text);
    if (!date) return std::unexpected(r.custom(date.error().describe()));
    out = *date;
    return {};
  };
}

}  // namespace

// Searches the entries read so far for each key, which keeps the input order without a second
// index, at a cost that grows with the square of the entry count. {"A":"1","B":"2","A":"3"} gives
// A=3, B=2. Names are compared exactly, so "Accept" and "accept" stay two entries.
json::Result<StringPairs> read_string_map(json::Reader& r) {
  StringPairs out;
  auto done = json::read_map(r, [&](std::string_view key, json::Reader& r) -> json::Result<void> {
    auto value = r.read_string();
    if (!value) return std::unexpected(std::move(value.error()));
    auto same = std::find_if(out.begin(), out.end(), [&](const auto& entry) { return entry.first == key; });
    if (same != out.end()) {
      same->second = std::move(*value);
    } else {
      out.emplace_back(std::string(key), std::move(*value));
    }
    return {};
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return out;
}

// `url` stays empty until its callback has parsed one. The dereference at the end relies on "url"
// being a required field: success of read_record must mean that the callback ran.
json::Result<UiRepositoryDescriptor> read_repository_descriptor(json::Reader& r) {
  std::optional<brumo_vpm::url::Url> url;
  StringPairs headers;
  auto done =
      json::read_record(r, "UiRepositoryDescriptor", {},
                        json::required("url",
                                       [&](json::Reader& r) -> json::Result<void> {
                                         auto text = r.read_str();
                                         if (!text) return std::unexpected(std::move(text.error()));
                                         auto parsed = brumo_vpm::url::Url::parse(*text);
                                         if (!parsed)
                                           return std::unexpected(r.custom(std::string(parsed.error().message())));
                                         url = std::move(*parsed);
                                         return {};
                                       }),
                        json::required("headers", [&](json::Reader& r) -> json::Result<void> {
                          auto map = read_string_map(r);
                          if (!map) return std::unexpected(std::move(map.error()));
                          headers = std::move(*map);
                          return {};
                        }));
  if (!done) return std::unexpected(std::move(done.error()));
  return UiRepositoryDescriptor{std::move(*url), std::move(headers)};
}

// The index is taken as any unsigned 64-bit number; whether it fits a list, or repeats another
// entry's, is not checked here.
json::Result<UiUserRepositoryRef> read_user_repository_ref(json::Reader& r) {
  UiUserRepositoryRef out;
  auto done = json::read_record(r, "UiUserRepositoryRef", {}, json::required("id", json::into(out.id)),
                                json::required("index", [&](json::Reader& r) -> json::Result<void> {
                                  auto index = r.read_u64();
                                  if (!index) return std::unexpected(std::move(index.error()));
                                  out.index = *index;
                                  return {};
                                }));
  if (!done) return std::unexpected(std::move(done.error()));
  return out;
}

// The two dates may be absent and then stay empty, as they do for null; the other fields are
// required. The path is read as plain text first and converted once the whole record has been
// accepted.
json::Result<UiImportDuplicated> read_import_duplicated(json::Reader& r) {
  UiImportDuplicated out;
  std::string existing_path;
  auto done = json::read_record(r, "UiImportDuplicated", {}, json::required("id", json::into(out.id)),
                                json::required("existing_path", json::into(existing_path)),
                                json::required("existing_name", json::into(out.existing_name)),
                                json::optional("existing_update_date", read_date_into(out.existing_update_date)),
                                json::required("importing_name", json::into(out.importing_name)),
                                json::optional("importing_update_date", read_date_into(out.importing_update_date)),
                                json::required("data", [&](json::Reader& r) -> json::Result<void> {
                                  auto text = r.read_str("a base64 encoded string");
                                  if (!text) return std::unexpected(std::move(text.error()));
                                  // The text is decoded here, so a bad encoding rejects the call
                                  // before a handler sees the record: "AQID" becomes the three
                                  // bytes 1, 2, 3.
                                  auto bytes = base::base64_decode(*text);
                                  if (!bytes) return std::unexpected(r.custom(bytes.error().describe()));
                                  out.data = std::move(*bytes);
                                  return {};
                                }));
  if (!done) return std::unexpected(std::move(done.error()));
  out.existing_path = std::filesystem::path(std::move(existing_path));
  return out;
}

}  // namespace quelb::commands
