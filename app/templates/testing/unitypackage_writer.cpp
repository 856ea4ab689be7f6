/*
 * Writes asset members as tar entries that pass through gzip into the caller's sink. Members may
 * be added in any mix; finish() then closes the tar before the gzip stream, since the tar's
 * closing bytes must be compressed too.
 */
#include "app/templates/testing/unitypackage_writer.hpp"

#include <fmt/format.h>

namespace quelb::templates::testing {

base::IoResult<void> UnityPackageWriter::add_asset(std::string_view guid, std::string_view pathname,
                                                   std::string_view meta, std::optional<std::string_view> content) {
  if (auto added = tar_.add_directory(fmt::format("{}/", guid)); !added) return added;
  if (content) {
    if (auto added = tar_.add_file(fmt::format("{}/asset", guid), *content); !added) return added;
  }
  if (auto added = tar_.add_file(fmt::format("{}/asset.meta", guid), meta); !added) return added;
  return tar_.add_file(fmt::format("{}/pathname", guid), pathname);
}

base::IoResult<void> UnityPackageWriter::add_member(std::string_view path, std::string_view data) {
  return tar_.add_file(path, data);
}

base::IoResult<void> UnityPackageWriter::add_raw(const brumo_vpm::tar::HeaderBlock& header, std::string_view data) {
  return tar_.add_raw(header, data);
}

base::IoResult<void> UnityPackageWriter::finish(bool end_marker) {
  // Without the marker the tar stops after its last member, while the gzip stream around it is
  // still completed.
  if (end_marker) {
    if (auto ended = tar_.finish(); !ended) return ended;
  }
  return gzip_.finish();
}

std::string unitypackage_bytes(const std::vector<TestAsset>& assets) {
  brumo_vpm::zip::StringSink sink;
  UnityPackageWriter writer(sink);
  for (const auto& asset : assets) {
    std::optional<std::string_view> content;
    // An empty string still counts as content and gives an empty "asset" member; only nullopt
    // leaves it out.
    if (asset.content) content = *asset.content;
    (void)writer.add_asset(asset.guid, asset.pathname, asset.meta, content);
  }
  (void)writer.finish();
  return std::move(sink.text);
}

}  // namespace quelb::templates::testing
