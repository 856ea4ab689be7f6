#pragma once
// For tests and benchmarks: .unitypackage files written member by member,
// including the broken and hostile ones Unity never makes.

#include <optional>
#include <string>
#include <string_view>

#include "core/tar/gzip.hpp"
#include "core/tar/tar_writer.hpp"

namespace quelb::templates::testing {

class UnityPackageWriter {
 public:
  explicit UnityPackageWriter(brumo_vpm::zip::ByteSink& out, int level = 6) : gzip_(out, level), tar_(gzip_) {}

  // The three members of one asset, in the order Unity writes them; a folder
  // asset has no content. The GUID folder gets a directory member first.
  base::IoResult<void> add_asset(std::string_view guid, std::string_view pathname, std::string_view meta,
                                 std::optional<std::string_view> content);
  // One member with any path, as a regular file.
  base::IoResult<void> add_member(std::string_view path, std::string_view data);
  base::IoResult<void> add_raw(const brumo_vpm::tar::HeaderBlock& header, std::string_view data);
  // Ends the tar archive (unless told not to) and the gzip stream.
  base::IoResult<void> finish(bool end_marker = true);

 private:
  brumo_vpm::tar::GzipEncoder gzip_;
  brumo_vpm::tar::TarWriter tar_;
};

// A whole package in memory, each asset given as (guid, pathname, meta, content).
struct TestAsset {
  std::string guid;
  std::string pathname;
  std::string meta;
  std::optional<std::string> content;
};
std::string unitypackage_bytes(const std::vector<TestAsset>& assets);

}  // namespace quelb::templates::testing
