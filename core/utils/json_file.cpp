/*
 * Moves JSON between files and memory. Loading separates "nothing there" (a missing or blank file,
 * given as an empty optional) from real read errors, and hands other text on without its
 * byte-order mark. Saving serialises the value first and then goes through the text variant, so
 * both kinds of save share the folder creation and the atomic write.
 */
#include "core/utils/json_file.hpp"

#include "base/text_escape.hpp"

#include <fmt/format.h>

#include "core/utils/file_utils.hpp"

namespace brumo_vpm::utils {
namespace fs = std::filesystem;

base::IoResult<std::optional<std::string>> load_json_text(const io::EnvironmentIo& io, const fs::path& path) {
  auto file = io.open(path);
  if (!file) {
    if (file.error().kind() == base::IoErrorKind::NotFound) return std::optional<std::string>();
    return std::unexpected(std::move(file.error()));
  }
  auto content = read_to_end(**file);
  if (!content) return std::unexpected(std::move(content.error()));
  // Blankness is judged on the raw bytes: a lone byte-order mark is not blank.
  if (is_nul_or_space_only(*content)) return std::optional<std::string>();
  // Erased after the blank test, so a file holding just these three bytes yields an empty string,
  // not an empty optional.
  if (content->starts_with("\xEF\xBB\xBF")) content->erase(0, 3);
  return std::optional<std::string>(std::move(*content));
}

base::IoError syntax_error_loading(const fs::path& path, const json::Error& error) {
  return base::IoError(base::IoErrorKind::InvalidData,
                       fmt::format("syntax error loading {}: {}", base::escaped(path.string()), error.to_string()));
}

base::IoResult<std::optional<boost::json::value>> try_load_json_value(const io::EnvironmentIo& io, const fs::path& path,
                                                                      json::DuplicateKeys keys) {
  return try_load_json(io, path, [keys](json::Reader& reader) { return reader.read_value(keys); });
}

base::IoResult<void> save_json_text(const io::EnvironmentIo& io, const fs::path& path, std::string_view text,
                                    io::FileSecrecy secrecy) {
  // The parent folder has to exist before the write. For a bare file name parent_path() is empty,
  // and that empty path is what create_dir_all receives.
  if (auto created = io.create_dir_all(path.parent_path()); !created) return created;
  return io.write_atomic(path, text, secrecy);
}

base::IoResult<void> save_json(const io::EnvironmentIo& io, const fs::path& path, const boost::json::value& value,
                               io::FileSecrecy secrecy) {
  return save_json_text(io, path, json::write(value, json::Layout::Pretty), secrecy);
}

}  // namespace brumo_vpm::utils
