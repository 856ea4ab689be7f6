#pragma once
// The Unity project the backup and copy benchmarks share: about 750 MB in
// 16,000 files under some 400 folders, like a mid-sized avatar project
// without its Library: scripts and their .meta files, scenes, prefabs and
// other text assets that compress well, raw textures and sounds that
// compress to about half, and PNG-like files and models that do not compress.
//
// It is generated once into build/default/bench/project-data/tree (or
// $QUELB_BENCH_PROJECT_DATA/tree) and reused while the generator's version
// holds; the same version gives the same bytes. A smoke run generates a small
// one into a temporary folder (bench/common/smoke.hpp).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace bench {

struct GeneratedProject {
  std::filesystem::path root;  // the project folder
  std::filesystem::path work;  // an empty folder beside it for outputs
  std::uint64_t bytes = 0;
  std::size_t files = 0;
  std::size_t folders = 0;
};

// Generates the project on first use (a minute or so), reads it once into
// the page cache and reports it.
const GeneratedProject& generated_project();

// The machine's load average over 1, 5 and 15 minutes, for the reports: the
// benchmarks beside other tools are only as good as the machine is quiet.
std::string load_average();

}  // namespace bench
