// Feeds bytes to the JSON reader: as a kept value under every duplicate-key
// policy (what parses is written in every layout and must read back equal)
// and as a typed record under every record option.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/reader.hpp"
#include "core/json/record.hpp"
#include "core/json/writer.hpp"

namespace json = brumo_vpm::json;

namespace {

void check_kept(std::string_view text, json::DuplicateKeys keys) {
  json::Reader reader(text);
  auto value = reader.read_value(keys);
  if (!value) {
    (void)value.error().to_string();
    return;
  }
  for (json::Layout layout : {json::Layout::Pretty, json::Layout::PrettyLf, json::Layout::Compact}) {
    const std::string written = json::write(*value, layout);
    json::Reader again(written);
    auto back = again.read_value(keys);
    if (!back || *back != *value || !again.finish()) __builtin_trap();
  }
}

struct Inner {
  std::string version;
  std::optional<std::string> note;
};

void check_record(std::string_view text, json::RecordOptions options) {
  std::string name;
  std::optional<std::string> display;
  bool flag = false;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double f = 0;
  std::vector<std::string> list;
  boost::json::value kept;
  std::vector<Inner> inners;
  json::Reader reader(text);
  auto done = json::read_record(
      reader, "Fuzz", options, json::required("name", json::into(name)),
      json::optional("display", json::into(display)), json::optional("flag", json::into(flag)),
      json::optional("i", json::into(i)), json::optional("u", json::into(u)), json::optional("f", json::into(f)),
      json::optional("list", json::into(list)), json::optional("kept", json::into(kept, json::DuplicateKeys::LastSorted)),
      json::optional("inner", [&](json::Reader& r) {
        return json::read_map(r, [&](std::string_view, json::Reader& r) -> json::Result<void> {
          Inner inner;
          auto read = json::read_record(r, "Inner", options, json::required("version", json::into(inner.version)),
                                        json::optional("note", json::into(inner.note)));
          if (!read) return read;
          inners.push_back(std::move(inner));
          return {};
        });
      }));
  if (!done) {
    (void)done.error().to_string();
    (void)done.error().to_io_error();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (auto keys : {json::DuplicateKeys::Error, json::DuplicateKeys::FirstWins, json::DuplicateKeys::LastInPlace,
                    json::DuplicateKeys::LastSorted}) {
    check_kept(text, keys);
  }
  {
    json::Reader reader(text);
    if (reader.skip_value()) (void)reader.finish();
  }
  for (auto duplicates : {json::DuplicateFields::Error, json::DuplicateFields::FirstWins}) {
    for (auto surplus : {json::SurplusElements::Error, json::SurplusElements::Ignore}) {
      check_record(text, {duplicates, surplus});
    }
  }
  return 0;
}
