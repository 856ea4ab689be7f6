#include "core/io/safe_name.hpp"

#include <fmt/format.h>

namespace brumo_vpm::io {

bool is_safe_path_component(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x20 || byte == 0x7F || byte == '/' || byte == '\\' || byte == ':') return false;
    // U+0080..U+009F are encoded as C2 80..C2 9F.
    if (byte == 0xC2 && i + 1 < name.size()) {
      auto next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

base::IoResult<void> check_safe_path_component(std::string_view name, std::string_view what) {
  if (is_safe_path_component(name)) return {};
  // The name is outside input: escape it so control characters cannot reach a log.
  std::string shown;
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) shown += fmt::format("\\x{:02x}", byte);
    else shown += c;
  }
  return base::io_error(base::IoErrorKind::InvalidInput,
                        fmt::format("invalid {} \"{}\": not a single file or folder name", what, shown));
}

}  // namespace brumo_vpm::io
