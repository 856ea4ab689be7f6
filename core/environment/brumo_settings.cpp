/*
 * Reads the two switches through the shared JSON record reader; the text overload only wraps its
 * input in a reader and calls the other.
 */
#include "core/environment/brumo_settings.hpp"

#include "core/json/record.hpp"

namespace brumo_vpm::environment {

json::Result<BrumoSettings> BrumoSettings::deserialize(json::Reader& reader) {
  BrumoSettings out;
  // Both keys are optional: one left out keeps the false its field started with.
  auto done = json::read_record(reader, "AsJson", {},
                                json::optional("ignoreOfficialRepository", json::into(out.ignore_official_repository)),
                                json::optional("ignoreCuratedRepository", json::into(out.ignore_curated_repository)));
  if (!done) return std::unexpected(std::move(done.error()));
  return out;
}

json::Result<BrumoSettings> BrumoSettings::deserialize(std::string_view text) {
  json::Reader reader(text);
  return deserialize(reader);
}

}  // namespace brumo_vpm::environment
