// Windows path rules on arbitrary text. Splitting, cleaning and joining never
// crash; normalising is idempotent; and a path that stays_below() says is safe,
// joined under any base and normalised, stays under that normalised base.
// The input is "<base>\0<path>"; without a NUL it is the path alone.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/paths.hpp"

namespace windows = base::paths::windows;

namespace {

// A prefix keeps the separators it was written with, and a join can make a
// base's root separator part of a longer UNC prefix; compare with one kind.
std::string unified(std::string text) {
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

// `inner` names `outer` itself or something below it.
bool is_under(const std::string& inner_text, const std::string& outer_text) {
  const std::string inner = unified(inner_text);
  const std::string outer = unified(outer_text);
  if (!inner.starts_with(outer)) return false;
  if (outer.empty() || inner.size() == outer.size()) return true;
  if (outer.back() == '\\') return true;
  // A bare drive ("C:") takes a relative path without a separator.
  if (outer.size() == 2 && outer[1] == ':') return true;
  return inner[outer.size()] == '\\';
}

void check_path(std::string_view path) {
  (void)windows::classify(path);
  (void)windows::is_absolute(path);
  (void)windows::has_root(path);
  (void)windows::components(path);
  (void)windows::parent(path);
  (void)windows::file_name(path);
  const std::string once = windows::normalize(path);
  if (windows::normalize(once) != once) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view base = nul == std::string_view::npos ? std::string_view() : input.substr(0, nul);
  const std::string_view path = nul == std::string_view::npos ? input : input.substr(nul + 1);

  check_path(base);
  check_path(path);
  const std::string joined = windows::join(base, path);
  check_path(joined);

  if (windows::stays_below(path) && !is_under(windows::normalize(joined), windows::normalize(base))) std::abort();
  return 0;
}
