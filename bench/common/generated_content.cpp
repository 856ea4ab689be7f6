/*
 * Produces file contents from the caller's generator and keeps generated folders reusable through
 * a stamp file. Each generating function advances the generator it is given, so the order of calls
 * shapes all later bytes. For a folder, is_fresh comes first and stamp last: a run broken off in
 * between leaves no stamp, and the next one starts over.
 */
#include "bench/common/generated_content.hpp"

#include <algorithm>
#include <fstream>

#include <fmt/format.h>

namespace bench::content {

std::string script(std::mt19937& random, std::size_t size) {
  static const char* words[] = {"public ",   "class ",         "void ",      "return ",  "{\n",    "}\n",
                                "using ",    "UnityEngine;\n", "namespace ", "private ", "float ", "int ",
                                "transform", ".position",      " = ",        ";\n",      "if (",   ") ",
                                "else ",     "GetComponent<",  ">()",        "    ",     "// ",    "Vector3",
                                "null"};
  std::string out;
  out.reserve(size + 16);
  while (out.size() < size) {
    out += words[random() % std::size(words)];
    if (random() % 8 == 0) out += "value" + std::to_string(random() % 2000);
  }
  // Cuts off what the last word ran over, so the length is exact even if the text ends mid-word.
  out.resize(size);
  return out;
}

std::string guid(std::mt19937& random) {
  // Zero padding keeps the length at 32: a draw of 255 becomes 000000ff.
  return fmt::format("{:08x}{:08x}{:08x}{:08x}", random(), random(), random(), random());
}

std::string meta(std::string_view guid) {
  return fmt::format(
      "fileFormatVersion: 2\nguid: {}\nMonoImporter:\n  serializedVersion: 2\n"
      "  defaultReferences: []\n  executionOrder: 0\n  icon: {{instanceID: 0}}\n  userData: \n",
      guid);
}

std::string meta(std::mt19937& random) { return meta(guid(random)); }

std::string wandering(std::mt19937& random, std::size_t size) {
  std::string out(size, '\0');
  int value = 128;
  for (auto& c : out) {
    // A step lies between -4 and 4: from 128 a draw of 8 gives 132. The clamp stops the value from
    // wrapping round at the ends of a byte.
    value = std::clamp(value + static_cast<int>(random() % 9) - 4, 0, 255);
    c = static_cast<char>(value);
  }
  return out;
}

std::string noise(std::mt19937& random, std::size_t size) {
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(random());
  return out;
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool is_fresh(const std::filesystem::path& folder, std::string_view version) {
  std::ifstream in(folder / "stamp");
  std::string line;
  if (in && std::getline(in, line) && line == version) return true;
  // A missing stamp ends here too, and the whole folder goes, not just the stamp.
  std::filesystem::remove_all(folder);
  return false;
}

void stamp(const std::filesystem::path& folder, std::string_view version) {
  std::ofstream(folder / "stamp") << version << "\n";
}

}  // namespace bench::content
