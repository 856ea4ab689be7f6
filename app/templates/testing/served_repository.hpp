#pragma once
// For tests: a package repository on the loopback test server. Each package
// version is a zip with its manifest and one source file, listed in the
// repository's "/index.json".

#include <span>
#include <string>
#include <string_view>

#include "base/testing/http_server.hpp"

namespace quelb::templates::testing {

struct ServedPackage {
  std::string name;
  std::string version;
};

// Registers the package zips and the index on `server`; answers the index URL.
std::string serve_repository(base::testing::HttpServer& server, std::span<const ServedPackage> packages);

// The content of "Runtime/Code.cs" in a served package.
std::string served_source(std::string_view name, std::string_view version);

}  // namespace quelb::templates::testing
