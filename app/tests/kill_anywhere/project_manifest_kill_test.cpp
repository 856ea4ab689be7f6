// A project's own file written whole, killed anywhere and given a full disk:
// opening a project whose manifest holds a range in the peer's old form
// rewrites the manifest in place. Its temporary file stands among the user's
// files, inside the project, with the record that proves it ours in the data
// folder; after the next start and open the manifest is whole, and neither
// the temporary file nor its record is left.

#include <string>

#include <gtest/gtest.h>

#include "app/tests/kill_anywhere/harness.hpp"
#include "app/tests/kill_anywhere/test_projects.hpp"

namespace quelb::kill_anywhere {
namespace {

Operation manifest_rewrite() {
  Operation op;
  op.name = "the rewrite of an old manifest on opening the project";
  op.prepare = [](Home& home) {
    serve_repository(home, {});
    write_project(home, kProjectFolder, {});
    // Written after the project is listed: listing it opens it.
    home.write(std::string(kProjectFolder) + "/Packages/vpm-manifest.json",
               R"({"dependencies":{"com.ziruro.base":{"version":"3.2-3.8"}},"locked":{}})");
  };
  op.run = [](Program& program, const Prepared&) {
    return program.call("project_details", {{"projectPath", project_path(program)}});
  };
  op.open_next = open_project;
  op.watched = {std::string(kProjectFolder) + "/Packages"};
  return op;
}

TEST(KillAnywhere, RewritingAProjectsManifestOnItsOpen) {
  const auto report = run_kill_test(manifest_rewrite());
  EXPECT_GT(report.points, 0u);
}

// The rewrite is a courtesy: a full disk keeps the old file and the open goes
// on; the next open rewrites it.
TEST(FullDiskCrash, RewritingAProjectsManifestOnItsOpen) {
  const auto report = run_full_disk_test(manifest_rewrite());
  EXPECT_GT(report.points, 0u);
}

}  // namespace
}  // namespace quelb::kill_anywhere
