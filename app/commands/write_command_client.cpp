// Writes the front end's command client from the command table:
//   write_command_client <folder>
// makes <folder>/commands.ts and <folder>/names.ts (command_client.hpp). A file
// whose text is already the same is left untouched, so the front end is built
// again only when the table changed; a file is replaced whole, never left half
// written for the page's build to read.

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>

#include <unistd.h>

#include "app/commands/command_client.hpp"

namespace {

namespace fs = std::filesystem;

void write_if_changed(const fs::path& path, const std::string& text) {
  {
    std::ifstream in(path, std::ios::binary);
    if (in && std::string(std::istreambuf_iterator<char>(in), {}) == text) return;
  }
  // Another build of the same sources (another preset) may write beside this one.
  const fs::path temporary = path.string() + ".tmp-" + std::to_string(::getpid());
  std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  std::error_code renamed;
  if (out) fs::rename(temporary, path, renamed);
  if (!out || renamed) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw std::runtime_error("cannot write " + path.string());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  try {
    const fs::path folder = argv[1];
    fs::create_directories(folder);
    const auto table = quelb::commands::command_table();
    write_if_changed(folder / "commands.ts", quelb::commands::typescript_commands(table));
    write_if_changed(folder / "names.ts", quelb::commands::typescript_names(table));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
    return 1;
  }
  return 0;
}
