// Feeds arbitrary editor output, in arbitrary chunks, to the line splitter of
// the migration call. Every line must be capped, every progress text valid
// UTF-8, and the chunking must not change the lines.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/project_unity_output.hpp"
#include "base/unicode.hpp"

namespace {

std::vector<std::string> split(std::string_view bytes, std::size_t chunk) {
  std::vector<std::string> lines;
  quelb::commands::UnityOutputLines splitter([&lines](std::string_view line) {
    if (line.size() > quelb::commands::UnityOutputLines::kMaxLineBytes) std::abort();
    if (!base::unicode::is_valid_utf8(quelb::commands::unity_output_progress_text(line))) std::abort();
    lines.emplace_back(line);
  });
  for (std::size_t at = 0; at < bytes.size(); at += chunk) splitter.feed(bytes.substr(at, chunk));
  splitter.finish();
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = 1 + data[0] % 16;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (split(bytes, chunk) != split(bytes, bytes.size() + 1)) std::abort();
  return 0;
}
