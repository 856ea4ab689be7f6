// Gathers the repository's own samples as starting inputs for the fuzz
// targets, so a target starts from real documents instead of an empty corpus:
//
//   collect_samples <repository root> <output folder>
//
// writes <output>/<target>/<sha1 of the bytes> for every target named below.
// The samples are the LiteDB fixtures (whole files, and every stored document
// as BSON), the URL test vectors, and the string literals of each component's
// tests (manifests, settings, repository lists, versions, paths, expressions,
// JSON, command arguments, front-end messages). The committed seeds in
// fuzz/seeds/<target>/ come on top of these.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/hash.hpp"
#include "base/hex.hpp"
#include "litedb/bson/binary.hpp"
#include "litedb/file_io/model.hpp"

namespace fs = std::filesystem;

namespace {

// A sample larger than this slows every run of its target more than its
// coverage is worth.
constexpr std::size_t kMaxSample = 512 * 1024;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<fs::path> files_in(const fs::path& folder, std::string_view extension) {
  std::vector<fs::path> found;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->is_regular_file() && it->path().extension() == extension) found.push_back(it->path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

class Samples {
 public:
  void add(std::string_view target, std::string_view bytes) {
    if (bytes.empty() || bytes.size() > kMaxSample) return;
    targets_[std::string(target)].emplace(bytes);
  }

  bool write(const fs::path& out) const {
    for (const auto& [target, samples] : targets_) {
      const fs::path folder = out / target;
      std::error_code error;
      fs::remove_all(folder, error);
      fs::create_directories(folder, error);
      if (error) {
        std::fprintf(stderr, "collect_samples: cannot create %s: %s\n", folder.c_str(), error.message().c_str());
        return false;
      }
      for (const auto& sample : samples) {
        std::ofstream file(folder / base::to_hex(base::Sha1::of(sample)), std::ios::binary);
        file.write(sample.data(), static_cast<std::streamsize>(sample.size()));
        if (!file) {
          std::fprintf(stderr, "collect_samples: cannot write into %s\n", folder.c_str());
          return false;
        }
      }
      std::printf("%-18s %zu samples\n", target.c_str(), samples.size());
    }
    return true;
  }

 private:
  std::map<std::string, std::set<std::string>> targets_;
};

// The C++ string literals of a source file, their escapes resolved: "…",
// u8"…" and R"delim(…)delim". Comments and character literals are stepped
// over; wide literals are left out.
class LiteralScanner {
 public:
  explicit LiteralScanner(std::string_view text) : text_(text) {}

  // Literals in order, each with the line it starts on.
  std::vector<std::pair<std::size_t, std::string>> all() {
    std::vector<std::pair<std::size_t, std::string>> found;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '\n') {
        ++line_;
        ++pos_;
      } else if (starts("//")) {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
      } else if (starts("/*")) {
        const auto end = text_.find("*/", pos_ + 2);
        const auto stop = end == std::string_view::npos ? text_.size() : end + 2;
        for (; pos_ < stop; ++pos_) line_ += text_[pos_] == '\n';
      } else if (c == '\'' && !(pos_ > 0 && is_digit_separator_context())) {
        skip_quoted('\'');
      } else if (c == '"' || starts("R\"") || starts("u8\"") || starts("u8R\"")) {
        const std::size_t line = line_;
        if (auto literal = read_literal()) found.emplace_back(line, std::move(*literal));
      } else {
        ++pos_;
      }
    }
    return found;
  }

 private:
  bool starts(std::string_view prefix) const {
    if (text_.substr(pos_, prefix.size()) != prefix) return false;
    // Part of a longer name ("fooR\"…" is no raw literal, "LR\"…" is wide).
    return pos_ == 0 || !(std::isalnum(static_cast<unsigned char>(text_[pos_ - 1])) || text_[pos_ - 1] == '_');
  }

  // 1'000'000: a digit separator, not a character literal.
  bool is_digit_separator_context() const {
    return std::isxdigit(static_cast<unsigned char>(text_[pos_ - 1])) && pos_ + 1 < text_.size() &&
           std::isxdigit(static_cast<unsigned char>(text_[pos_ + 1]));
  }

  void skip_quoted(char quote) {
    for (++pos_; pos_ < text_.size() && text_[pos_] != quote && text_[pos_] != '\n'; ++pos_) {
      if (text_[pos_] == '\\') ++pos_;
    }
    ++pos_;
  }

  std::optional<std::string> read_literal() {
    if (starts("u8")) pos_ += 2;
    if (text_[pos_] == 'R') {
      ++pos_;
      const auto open = text_.find('(', pos_);
      if (open == std::string_view::npos) return std::nullopt;
      const std::string close = ")" + std::string(text_.substr(pos_ + 1, open - pos_ - 1)) + "\"";
      const auto end = text_.find(close, open + 1);
      if (end == std::string_view::npos) return std::nullopt;
      std::string body(text_.substr(open + 1, end - open - 1));
      for (char c : body) line_ += c == '\n';
      pos_ = end + close.size();
      return body;
    }
    std::string out;
    for (++pos_; pos_ < text_.size() && text_[pos_] != '"' && text_[pos_] != '\n'; ++pos_) {
      if (text_[pos_] != '\\') {
        out += text_[pos_];
        continue;
      }
      if (++pos_ >= text_.size()) break;
      const char e = text_[pos_];
      switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'v': out += '\v'; break;
        case 'x': {
          unsigned value = 0;
          while (pos_ + 1 < text_.size() && std::isxdigit(static_cast<unsigned char>(text_[pos_ + 1]))) {
            const char d = text_[++pos_];
            value = value * 16 + static_cast<unsigned>(
                                     std::isdigit(static_cast<unsigned char>(d)) ? d - '0' : (d | 0x20) - 'a' + 10);
          }
          out += static_cast<char>(value & 0xFF);
          break;
        }
        default:
          if (e >= '0' && e <= '7') {
            unsigned value = static_cast<unsigned>(e - '0');
            for (int i = 0; i < 2 && pos_ + 1 < text_.size() && text_[pos_ + 1] >= '0' && text_[pos_ + 1] <= '7'; ++i) {
              value = value * 8 + static_cast<unsigned>(text_[++pos_] - '0');
            }
            out += static_cast<char>(value & 0xFF);
          } else {
            out += e;  // \" \\ \' \?
          }
      }
    }
    ++pos_;
    return out;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
};

// Every literal of the folder's sources, after `prefix` when one is given.
void add_literals(Samples& samples, std::string_view target, const fs::path& folder, std::string_view prefix = {}) {
  for (std::string_view extension : {".cpp", ".hpp"}) {
    for (const auto& file : files_in(folder, extension)) {
      const std::string text = read_file(file);
      for (auto& [line, literal] : LiteralScanner(text).all()) samples.add(target, std::string(prefix) + literal);
    }
  }
}

// The fixtures: each data file whole, each document it holds as BSON, each
// line of the JSON dumps beside them (a document, an index order) and the
// index expressions they name.
void add_litedb_fixtures(Samples& samples, const fs::path& fixtures) {
  for (const auto& file : files_in(fixtures, ".liteDb")) {
    const std::string bytes = read_file(file);
    samples.add("litedb_file", bytes);
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    auto db = litedb::file_io::DatabaseFile::parse(std::span<const std::uint8_t>(data, bytes.size()));
    if (!db) continue;  // the corrupt fixtures
    for (const auto& [name, collection] : db->collections) {
      auto query = db->find_all(name);
      while (const auto* document = query.next()) {
        if (auto encoded = litedb::bson::to_bson_bytes(*document)) {
          samples.add("bson_reader", std::string_view(reinterpret_cast<const char*>(encoded->data()), encoded->size()));
        }
      }
    }
  }
  for (std::string_view extension : {".json", ".jsonl"}) {
    for (const auto& file : files_in(fixtures, extension)) {
      const std::string text = read_file(file);
      samples.add("json_reader", text);
      std::size_t start = 0;
      while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line = std::string_view(text).substr(start, end - start);
        if (line.ends_with(',')) line.remove_suffix(1);
        if (line.starts_with('{')) samples.add("json_reader", line);
        // "expression":"LOWER($.Name)"
        constexpr std::string_view kKey = "\"expression\":\"";
        for (auto at = line.find(kKey); at != std::string_view::npos; at = line.find(kKey, at + 1)) {
          const auto value = at + kKey.size();
          const auto close = line.find('"', value);
          if (close != std::string_view::npos) samples.add("expression_parser", line.substr(value, close - value));
        }
        start = end + 1;
      }
    }
  }
}

// Each vector's input and base: the first two literals of its line.
void add_url_vectors(Samples& samples, const fs::path& vectors) {
  const std::string text = read_file(vectors);
  std::size_t previous_line = 0;
  int on_line = 0;
  for (auto& [line, literal] : LiteralScanner(text).all()) {
    on_line = line == previous_line ? on_line + 1 : 0;
    previous_line = line;
    if (on_line < 2) samples.add("url", literal);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: collect_samples <repository root> <output folder>\n");
    return 2;
  }
  const fs::path root = argv[1];
  const fs::path out = argv[2];
  if (!fs::is_directory(root / "litedb/tests/fixtures") ||
      !fs::is_regular_file(root / "core/url/tests/url_vectors.inc")) {
    std::fprintf(stderr, "collect_samples: %s holds no LiteDB fixtures or URL vectors\n", root.c_str());
    return 1;
  }

  Samples samples;
  add_litedb_fixtures(samples, root / "litedb/tests/fixtures");
  add_url_vectors(samples, root / "core/url/tests/url_vectors.inc");
  // The tests of each component hold the texts its parsers are shown.
  add_literals(samples, "json_reader", root / "core/json/tests");
  for (const char* folder : {"core/records/tests", "core/unity_project/tests", "core/repository/tests"}) {
    add_literals(samples, "package_manifest", root / folder);
    add_literals(samples, "json_reader", root / folder);
  }
  add_literals(samples, "settings", root / "core/environment/tests");
  add_literals(samples, "repository_list", root / "core/repository/tests");
  add_literals(samples, "version_range", root / "core/version/tests");
  add_literals(samples, "windows_paths", root / "base/tests");
  add_literals(samples, "expression_parser", root / "litedb/expression/tests");
  add_literals(samples, "url", root / "core/url/tests");
  add_literals(samples, "ipc_message", root / "app/server/tests");
  add_literals(samples, "project_text", root / "core/unity_project/tests");
  // Its first byte picks the command.
  for (char command : {'\0', '\x07', '\x2a', '\x63'}) {
    add_literals(samples, "command_arguments", root / "app/commands/tests", std::string_view(&command, 1));
  }
  return samples.write(out) ? 0 : 1;
}
