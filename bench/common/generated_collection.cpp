/*
 * Builds a throwaway data folder of repository caches and the settings that point at the user
 * ones. The constructor creates the folder, then writes the two named caches and twenty user
 * caches from one seeded generator, so the order of the writes decides the bytes of each. Paths
 * and sizes are recorded as the files are written, and the destructor deletes the folder.
 */
#include "bench/common/generated_collection.hpp"

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "bench/common/repository_document.hpp"
#include "bench/common/smoke.hpp"
#include "core/environment/package_collection.hpp"
#include "core/json/writer.hpp"
#include "core/repository/predefined_repositories.hpp"

namespace bench {
namespace {

namespace fs = std::filesystem;
namespace json = brumo_vpm::json;

// One cache file of roughly `target_bytes`.
std::string make_cache(std::mt19937& random, std::string_view id, std::size_t target_bytes) {
  json::Writer w(json::Layout::Pretty);
  w.begin_object();
  w.key("repo");
  w.begin_object();
  // With packages left at 0, the byte target ends the document; the package under way is finished,
  // so the text comes out somewhat larger.
  write_repository_members(w, random, {.id = std::string(id), .versions_per_package = 8, .target_bytes = target_bytes});
  w.end_object();
  w.key("brumo");
  w.begin_object();
  w.key("etag");
  w.string("\"abc\"");
  w.end_object();
  w.end_object();
  return w.take();
}

}  // namespace

GeneratedCollection::GeneratedCollection() {
  std::string pattern = (fs::temp_directory_path() / "quelb-bench-collection-XXXXXX").string();
  // mkdtemp fills in the X's in place, so the path is taken from pattern only after the call.
  if (!::mkdtemp(pattern.data())) std::abort();
  root_ = pattern;
  fs::create_directories(root_ / "Repos");
  std::mt19937 random(7);
  auto write = [&](const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
    files_.push_back(path);
    bytes_ += text.size();
  };
  write(root_ / brumo_vpm::repository::kOfficialRepositoryCache,
        make_cache(random, "official", sized<std::size_t>(8u << 20, 2u << 20)));
  write(root_ / brumo_vpm::repository::kCuratedRepositoryCache,
        make_cache(random, "curated", sized<std::size_t>(2u << 20, 256u << 10)));
  for (int i = 0; i < 20; ++i) {
    auto id = fmt::format("user{}", i);
    auto path = root_ / "Repos" / (id + ".json");
    write(path, make_cache(random, id, sized<std::size_t>(1u << 20, 64u << 10)));
    brumo_vpm::environment::UserRepoSetting entry;
    entry.local_path = path;
    entry.url = *brumo_vpm::url::Url::parse(fmt::format("https://example.com/{}/index.json", id));
    settings_.vpm.user_repos.push_back(entry);
  }
}

GeneratedCollection::~GeneratedCollection() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(root_, ignored);
}

std::size_t plain_pass(const brumo_vpm::environment::PackageCollection& collection, const std::string& name) {
  std::size_t matching = 0;
  // Each comparison adds 0 or 1, and nothing stops the walk at a match.
  collection.for_each_package(
      [&](const brumo_vpm::environment::PackageInfo& info) { matching += info.json->name == name; });
  return matching;
}

}  // namespace bench
