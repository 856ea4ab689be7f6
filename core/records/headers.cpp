/*
 * Streams a JSON object of strings into an insertion-ordered map and back out, and merges two such
 * maps into one of borrowed views.
 */
#include "core/records/headers.hpp"

#include "core/json/record.hpp"

namespace brumo_vpm::records {

json::Result<HeaderMap> read_header_map(json::Reader& reader) {
  HeaderMap headers;
  auto done = json::read_map(reader, [&](std::string_view key, json::Reader& r) -> json::Result<void> {
    // Copied before the value is read, so the name does not depend on the key view once the reader
    // moves on.
    std::string name(key);
    auto value = r.read_string("a string");
    if (!value) return std::unexpected(std::move(value.error()));
    headers.insert_or_assign(std::move(name), std::move(*value));
    return {};
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return headers;
}

void write_header_map(json::Writer& writer, const HeaderMap& headers) {
  writer.begin_object();
  for (const auto& [name, value] : headers) {
    writer.key(name);
    writer.string(value);
  }
  writer.end_object();
}

OrderedMap<std::string_view, std::string_view> collect_download_headers(const HeaderMap& repository,
                                                                        const HeaderMap& package) {
  OrderedMap<std::string_view, std::string_view> merged;
  merged.reserve(repository.size() + package.size());
  // Repository {A:1, B:2} and package {B:3, C:4} give A:1, B:3, C:4; the second loop overwrites B
  // where it stands and appends C.
  for (const auto& [name, value] : repository) merged.insert_or_assign(std::string_view(name), std::string_view(value));
  for (const auto& [name, value] : package) merged.insert_or_assign(std::string_view(name), std::string_view(value));
  return merged;
}

}  // namespace brumo_vpm::records
