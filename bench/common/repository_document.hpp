#pragma once
// Generated repository documents for the benchmarks that read them: packages
// with the fields real manifests carry (dependencies, URLs, descriptions with
// escapes, authors, legacy folders, the odd prerelease).

#include <cstddef>
#include <random>
#include <string>

#include "core/json/writer.hpp"

namespace bench {

struct RepositoryShape {
  std::string id;  // repository id; also shapes package names and URLs
  int versions_per_package = 10;
  std::size_t packages = 0;      // stop after this many packages...
  std::size_t target_bytes = 0;  // ...or once the writer's text reaches this size
};

// Writes the members of one repository document (name, id, url, author,
// packages) into the object the writer has open.
void write_repository_members(brumo_vpm::json::Writer& w, std::mt19937& random, const RepositoryShape& shape);

}  // namespace bench
