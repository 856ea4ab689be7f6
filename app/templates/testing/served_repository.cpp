/*
 * Builds the package zips in memory, registers them on the test server and writes the JSON index
 * that points at them. A version's index entry is made in the same pass as its zip, so the URL
 * listed and the path served agree.
 */
#include "app/templates/testing/served_repository.hpp"

#include <map>

#include <fmt/format.h>

#include "core/zip/testing/zip_builder.hpp"

namespace quelb::templates::testing {

std::string served_source(std::string_view name, std::string_view version) {
  return fmt::format("// {} {}\n", name, version);
}

std::string serve_repository(base::testing::HttpServer& server, std::span<const ServedPackage> packages) {
  // Gathers the entries by package name, because the versions of one package must share a single
  // "versions" object in the index.
  std::map<std::string, std::string> versions;
  for (const auto& package : packages) {
    const std::string path = fmt::format("/{}-{}.zip", package.name, package.version);
    server.on(path, base::testing::HttpResponse::ok(brumo_vpm::zip::testing::build_zip({
                        {.name = "package.json",
                         .data = fmt::format(R"({{"name":"{}","version":"{}"}})", package.name, package.version),
                         .method = 8},
                        {.name = "Runtime/", .data = ""},
                        {.name = "Runtime/Code.cs", .data = served_source(package.name, package.version), .method = 8},
                    })));
    // A name met for the first time gets an empty string here, so the comma goes only between
    // versions.
    std::string& list = versions[package.name];
    if (!list.empty()) list += ",";
    // Doubled braces print as single ones.
    list += fmt::format(R"("{1}":{{"name":"{0}","version":"{1}","url":"{2}"}})", package.name, package.version,
                        server.url(path));
  }
  std::string listed;
  for (const auto& [name, list] : versions) {
    if (!listed.empty()) listed += ",";
    listed += fmt::format(R"("{}":{{"versions":{{{}}}}})", name, list);
  }
  server.on("/index.json", base::testing::HttpResponse::ok(
                               fmt::format(R"({{"name":"Test","id":"com.example.repo","packages":{{{}}}}})", listed)));
  return server.url("/index.json");
}

}  // namespace quelb::templates::testing
