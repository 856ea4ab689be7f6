// Reads arbitrary bytes as a repository list file. Every entry must be an
// http(s) URL, every unparsable line a trimmed non-empty line without its
// comment, and writing the entries back and reading them again must give the
// same entries (URLs with a fragment aside: a plain line loses it at "#").

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "core/repository/repositories_file.hpp"
#include "fuzz/fuzz_support.hpp"

using fuzz_support::check;

namespace {

namespace list = brumo_vpm::repositories_file;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_support::quiet_logs();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = list::parse(text);

  for (const auto& line : parsed.unparsable_lines) {
    check(!line.empty());
    check(line.find('\n') == std::string::npos && line.find('#') == std::string::npos);
  }
  std::string written;
  std::size_t kept = 0;
  for (const auto& entry : parsed.repositories) {
    check(entry.url.scheme() == "http" || entry.url.scheme() == "https");
    if (entry.url.href().find('#') != std::string::npos) continue;
    list::append_line(written, entry.url, entry.headers);
    ++kept;
  }
  auto again = list::parse(written);
  check(again.unparsable_lines.empty());
  check(again.repositories.size() == kept);
  std::size_t i = 0;
  for (const auto& entry : parsed.repositories) {
    if (entry.url.href().find('#') != std::string::npos) continue;
    check(again.repositories[i].url.href() == entry.url.href());
    check(again.repositories[i].headers == entry.headers);
    ++i;
  }
  return 0;
}
