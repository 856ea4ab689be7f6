/*
 * Provides the shared project tree: the first call of generated_project generates it, or reuses
 * one whose stamp matches, then walks it to total the files and warm the page cache. The contents
 * come from a single Generator with a fixed seed, whose random stream runs through the files in
 * the order generate writes them. Adding, dropping or moving a file there therefore changes the
 * bytes of those after it.
 */
#include "bench/common/generated_project.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include <fmt/format.h>

#include "bench/common/generated_content.hpp"
#include "bench/common/smoke.hpp"

namespace bench {

namespace fs = std::filesystem;

namespace {

// Change this whenever the generated bytes change; otherwise is_fresh accepts the old tree and the
// benchmarks run on stale data.
constexpr const char* kGeneratorVersion = "project-bench 2";

// Writes files below one root and draws their sizes, contents and GUIDs from one random stream.
class Generator {
 public:
  explicit Generator(fs::path root) : root_(std::move(root)) {}

  void write(const fs::path& relative, const std::string& bytes) { content::write_file(root_ / relative, bytes); }

  // An asset and its .meta file.
  void asset(const fs::path& relative, const std::string& bytes) {
    write(relative, bytes);
    // The suffix is added to the full name, so Script5.cs gets Script5.cs.meta.
    write(fs::path(relative.string() + ".meta"), content::meta(random_));
  }

  // Both ends are included: between(1000, 15000) is 1000 plus a draw modulo 14001. As the
  // subtraction is unsigned, low must not exceed high.
  std::size_t between(std::size_t low, std::size_t high) { return low + random_() % (high - low + 1); }

  std::string script(std::size_t size) { return content::script(random_, size); }
  std::string wandering(std::size_t size) { return content::wandering(random_, size); }
  std::string noise(std::size_t size) { return content::noise(random_, size); }

  // Unity's YAML: objects with file ids, references and numbers.
  std::string yaml(std::size_t size) {
    std::string out = "%YAML 1.1\n%TAG !u! tag:unity3d.com,2011:\n";
    out.reserve(size + 256);
    while (out.size() < size) {
      const auto id = random_();
      out += fmt::format(
          "--- !u!{} &{}\nTransform:\n  m_ObjectHideFlags: 0\n  m_GameObject: {{fileID: {}}}\n"
          "  m_LocalRotation: {{x: {:.5f}, y: {:.5f}, z: 0, w: 1}}\n  m_LocalPosition: {{x: {:.3f}, y: {:.3f}, z: 0}}\n"
          "  m_Children: []\n  m_Father: {{fileID: {}}}\n",
          random_() % 200, id, random_(), (random_() % 10000) / 10000.0, (random_() % 10000) / 10000.0,
          (random_() % 100000) / 1000.0, (random_() % 100000) / 1000.0, random_());
    }
    // The last object is cut wherever the size falls, so the text may end inside a line.
    out.resize(size);
    return out;
  }

  // A model: noise with stretches of repeated vertex data.
  std::string model(std::size_t size) {
    std::string out = "Kaydara FBX Binary  ";
    while (out.size() < size) {
      // A full round adds 4096 bytes of noise and then the same 64 bytes 32 times, 2048 in all, so
      // about a third of a model repeats. The min keeps the noise within the size; the subtraction
      // can't wrap, since the loop runs only while out is shorter.
      out += noise(std::min<std::size_t>(4096, size - out.size()));
      const std::string run = noise(64);
      for (int i = 0; i < 32 && out.size() < size; ++i) out += run;
    }
    out.resize(size);
    return out;
  }

 private:
  fs::path root_;
  std::mt19937 random_{20240501};
};

// A smoke run's project has the same kinds of files, a two-hundredth as many,
// each a twentieth of the size.
int count(int full) { return sized(full, std::max(1, full / 200)); }
// Integer division: size(1000) is 50 and size(15000) is 750 in a smoke run, so the ranges given to
// between keep their order.
std::size_t size(std::size_t full) { return sized(full, full / 20); }

void generate(const fs::path& root) {
  Generator g(root);
  g.write("ProjectSettings/ProjectVersion.txt",
          "m_EditorVersion: 2022.3.22f1\nm_EditorVersionWithRevision: 2022.3.22f1 (887be4894c44)\n");
  g.write("Packages/manifest.json", "{\n  \"dependencies\": {\n    \"com.unity.timeline\": \"1.7.6\"\n  }\n}\n");
  g.write("Packages/vpm-manifest.json", "{\n  \"dependencies\": {},\n  \"locked\": {}\n}\n");
  // These go through write, not asset, so they get no .meta files and draw no GUIDs.
  for (int i = 0; i < count(40); ++i) {
    g.write(fmt::format("ProjectSettings/Settings{}.asset", i), g.yaml(g.between(size(2000), size(20000))));
  }
  // 8,000 assets with their .meta files: 16,000 files.
  for (int i = 0; i < count(3560); ++i) {
    g.asset(fmt::format("Assets/Scripts/Module{}/Part{}/Script{}.cs", i % 30, i % 7, i),
            g.script(g.between(size(1000), size(15000))));
  }
  const char* yaml_kinds[] = {"prefab", "unity", "asset", "mat", "anim", "controller"};
  // 5 divides 40, so each Set holds a single Group: Set7 has only Group2. The six extensions take
  // turns, 400 files each in a full run.
  for (int i = 0; i < count(2400); ++i) {
    g.asset(fmt::format("Assets/Content/Set{}/Group{}/Object{}.{}", i % 40, i % 5, i, yaml_kinds[i % 6]),
            g.yaml(g.between(size(5000), size(110000))));
  }
  for (int i = 0; i < count(600); ++i) {
    g.asset(fmt::format("Assets/Textures/Pack{}/Texture{}.png", i % 25, i),
            g.noise(g.between(size(50000), size(450000))));
  }
  for (int i = 0; i < count(600); ++i) {
    g.asset(fmt::format("Assets/Textures/Raw{}/Texture{}.tga", i % 25, i),
            g.wandering(g.between(size(60000), size(540000))));
  }
  for (int i = 0; i < count(540); ++i) {
    g.asset(fmt::format("Assets/Audio/Bank{}/Sound{}.wav", i % 20, i),
            g.wandering(g.between(size(60000), size(500000))));
  }
  for (int i = 0; i < count(300); ++i) {
    g.asset(fmt::format("Assets/Models/Kit{}/Model{}.fbx", i % 15, i), g.model(g.between(size(60000), size(540000))));
  }
}

}  // namespace

const GeneratedProject& generated_project() {
  // A static local is initialised once, so later calls return the same totals without walking the
  // tree again.
  static const GeneratedProject project = [] {
    const fs::path data =
        data_folder("QUELB_BENCH_PROJECT_DATA", fs::path(QUELB_BINARY_DIR) / "bench" / "project-data");
    GeneratedProject p{data / "tree", data / "work"};
    if (!content::is_fresh(data, kGeneratorVersion)) {
      std::fprintf(stderr, "generating the benchmark project in %s ...\n", p.root.c_str());
      generate(p.root);
      // Stamped only after generate returns, so a half-written tree is not taken for a finished
      // one.
      content::stamp(data, kGeneratorVersion);
    }
    // Emptied once per process, so outputs of an earlier run don't linger. It lies beside the
    // tree, which keeps it out of the totals below.
    fs::remove_all(p.work);
    fs::create_directories(p.work);
    for (const auto& entry : fs::recursive_directory_iterator(p.root)) {
      if (entry.is_directory()) {
        ++p.folders;
      } else {
        ++p.files;
        p.bytes += entry.file_size();
        // Read once, so the first timed run does not pay for the disk that
        // the runs after it, ours or the tools', find in the page cache.
        std::ifstream in(entry.path(), std::ios::binary);
        static char buffer[1 << 16];
        // The last, short read sets the fail state but still has a count. A file of 100,000 bytes
        // gives 65,536, then 34,464, then 0, which ends the loop.
        while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        }
      }
    }
    return p;
  }();
  return project;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  // If the file can't be read, the strings stay empty and the result is two spaces.
  return a + " " + b + " " + c;
}

}  // namespace bench
