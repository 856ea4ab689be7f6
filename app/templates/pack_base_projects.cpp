// Build-time tool: packs the base project sources (base_projects/) into the
// six gzip-compressed tar archives the program carries, written as a C++
// source file. The output depends only on the sources, never on the time of
// the build or the modes and owners of the checked-out files.
//
// usage: pack_base_projects <base_projects folder> <output .cpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/tar/gzip.hpp"
#include "core/tar/tar_writer.hpp"

namespace fs = std::filesystem;
namespace tar = brumo_vpm::tar;

namespace {

// 2024-01-01T00:00:00Z, the modification time of every member.
constexpr std::int64_t kMtime = 1704067200;

struct Failure {
  std::string message;
};

struct Archive {
  std::string kind;  // worlds, avatars
  std::string version;
  std::string revision;
  std::string year() const { return version.substr(0, version.find('.')); }
};

struct Member {
  std::optional<std::string> year;  // only in archives of this Unity year
  std::string path;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure{fmt::format("cannot read {}", path.string())};
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The lines that are neither empty nor comments.
std::vector<std::string> content_lines(const fs::path& path) {
  std::vector<std::string> out;
  std::istringstream in(read_file(path));
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line.starts_with('#')) continue;
    out.push_back(line);
  }
  return out;
}

class Packer {
 public:
  Packer(fs::path root, Archive archive) : root_(std::move(root)), archive_(std::move(archive)) {}

  // The first layer that has `relative`, most specific first.
  std::optional<fs::path> find(const fs::path& relative) const {
    for (const auto& layer :
         {archive_.kind + "-" + archive_.year(), archive_.year(), archive_.kind, std::string("common")}) {
      fs::path candidate = root_ / layer / relative;
      if (fs::is_regular_file(candidate)) return candidate;
    }
    return std::nullopt;
  }

  std::string expand(const std::string& text, int depth = 0) const {
    if (depth > 8) throw Failure{"variables nest too deep"};
    std::string out;
    std::size_t at = 0;
    for (;;) {
      const std::size_t open = text.find('@', at);
      const std::size_t close = open == std::string::npos ? open : text.find('@', open + 1);
      if (close == std::string::npos) {
        out.append(text, at);
        return out;
      }
      const std::string name = text.substr(open + 1, close - open - 1);
      if (name.empty() || name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") != std::string::npos) {
        // Not a variable: keep the first "@" and look again after it.
        out.append(text, at, open + 1 - at);
        at = open + 1;
        continue;
      }
      out.append(text, at, open - at);
      out += value(name, depth);
      at = close + 1;
    }
  }

  std::string value(const std::string& name, int depth) const {
    if (name == "VERSION") return archive_.version;
    if (name == "REVISION") return archive_.revision;
    auto file = find(fs::path("vars") / name);
    if (!file) throw Failure{fmt::format("no value for @{}@ in {} {}", name, archive_.kind, archive_.version)};
    std::string text = read_file(*file);
    if (text.ends_with('\n')) text.pop_back();
    return expand(text, depth + 1);
  }

  std::string pack(const std::vector<Member>& layout) const {
    brumo_vpm::zip::StringSink sink;
    tar::GzipEncoder gzip(sink, 9);
    tar::TarWriter writer(gzip);
    auto check = [](base::IoResult<void> done) {
      if (!done) throw Failure{done.error().describe()};
    };
    for (const auto& member : layout) {
      if (member.year && *member.year != archive_.year()) continue;
      if (member.path.ends_with('/')) {
        check(writer.add_directory(member.path, 0755, kMtime));
        continue;
      }
      auto source = find(member.path);
      if (!source) throw Failure{fmt::format("{} {}: no source for {}", archive_.kind, archive_.version, member.path)};
      check(writer.add_file(member.path, expand(read_file(*source)), 0644, kMtime));
    }
    check(writer.finish());
    check(gzip.finish());
    return std::move(sink.text);
  }

 private:
  fs::path root_;
  Archive archive_;
};

std::string template_id(const std::string& kind) { return "com.kelvoran.brumo.ziruro." + kind; }

void run(const fs::path& root, const fs::path& output) {
  std::vector<Member> layout;
  for (const auto& line : content_lines(root / "layout.txt")) {
    Member member;
    std::string path = line;
    if (path.starts_with('[')) {
      const auto end = path.find("] ");
      if (end == std::string::npos) throw Failure{"bad layout line: " + line};
      member.year = path.substr(1, end - 1);
      path = path.substr(end + 2);
    }
    member.path = path;
    layout.push_back(std::move(member));
  }

  std::string out =
      "// Generated by pack_base_projects from app/templates/base_projects; do not edit.\n"
      "#include \"app/templates/base_projects.hpp\"\n\n"
      "namespace quelb::templates {\n\nnamespace {\n\n";
  std::string table = "const BuiltinArchive kArchives[] = {\n";
  int index = 0;
  for (const auto& line : content_lines(root / "archives.txt")) {
    std::istringstream fields(line);
    Archive archive;
    if (!(fields >> archive.kind >> archive.version >> archive.revision)) throw Failure{"bad archive line: " + line};
    const std::string bytes = Packer(root, archive).pack(layout);
    out += fmt::format("constexpr unsigned char kArchive{}[] = {{", index);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (i % 24 == 0) out += "\n   ";
      out += fmt::format(" {},", static_cast<unsigned>(static_cast<unsigned char>(bytes[i])));
    }
    out += "\n};\n\n";
    table += fmt::format("    {{\"{}\", \"{}\", kArchive{}}},\n", template_id(archive.kind), archive.version, index);
    ++index;
  }
  table += "};\n\n";
  out += table;
  out +=
      "}  // namespace\n\nstd::span<const BuiltinArchive> builtin_archives() { return kArchives; }\n\n"
      "}  // namespace quelb::templates\n";

  const fs::path temporary = output.string() + ".tmp";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file << out;
    if (!file) throw Failure{"cannot write " + temporary.string()};
  }
  fs::rename(temporary, output);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pack_base_projects <base_projects folder> <output .cpp>\n");
    return 2;
  }
  try {
    run(argv[1], argv[2]);
  } catch (const Failure& failure) {
    std::fprintf(stderr, "pack_base_projects: %s\n", failure.message.c_str());
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "pack_base_projects: %s\n", error.what());
    return 1;
  }
  return 0;
}
