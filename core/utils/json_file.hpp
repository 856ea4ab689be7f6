#pragma once
// Loading JSON documents that may be absent and saving them in the core's file
// layout (two-space indentation, CR LF, no line break at the end) through an
// atomic replace.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/json/value.hpp>

#include "base/io_error.hpp"
#include "core/io/environment_io.hpp"
#include "core/json/error.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace brumo_vpm::utils {

// The file's bytes for a JSON reader: nullopt when the file is missing or holds
// only NUL and space bytes; a leading UTF-8 byte-order mark is dropped. Other
// open and read failures are returned unchanged.
base::IoResult<std::optional<std::string>> load_json_text(const io::EnvironmentIo& io,
                                                          const std::filesystem::path& path);

// A reading failure of the file at `path`: kind InvalidData whatever the JSON
// error, message "syntax error loading <path>: <path in the document>: <message>".
base::IoError syntax_error_loading(const std::filesystem::path& path, const json::Error& error);

// Reads the document with `read` (json::Result<T>(json::Reader&)), which reads
// one value; text after it is not examined. nullopt for a missing or blank file.
template <class Read>
auto try_load_json(const io::EnvironmentIo& io, const std::filesystem::path& path, Read&& read)
    -> base::IoResult<std::optional<typename std::invoke_result_t<Read&, json::Reader&>::value_type>> {
  using T = typename std::invoke_result_t<Read&, json::Reader&>::value_type;
  auto text = load_json_text(io, path);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return std::optional<T>();
  json::Reader reader(**text);
  auto value = read(reader);
  if (!value) return std::unexpected(syntax_error_loading(path, value.error()));
  return std::optional<T>(std::move(*value));
}

// The whole document as a kept value.
base::IoResult<std::optional<boost::json::value>> try_load_json_value(
    const io::EnvironmentIo& io, const std::filesystem::path& path,
    json::DuplicateKeys keys = json::DuplicateKeys::LastInPlace);

// Creates the parent folder (the root of `io` for a bare file name), then
// replaces the file with `text` through write_atomic; `secrecy` decides the
// mode of a new file.
base::IoResult<void> save_json_text(const io::EnvironmentIo& io, const std::filesystem::path& path,
                                    std::string_view text, io::FileSecrecy secrecy);

// `write` (void(json::Writer&)) writes one value; it is laid out in the core's
// file layout and saved as by save_json_text.
template <class Write>
  requires std::is_invocable_v<Write&, json::Writer&>
base::IoResult<void> save_json(const io::EnvironmentIo& io, const std::filesystem::path& path, io::FileSecrecy secrecy,
                               Write&& write) {
  json::Writer writer(json::Layout::Pretty);
  write(writer);
  return save_json_text(io, path, writer.text(), secrecy);
}

base::IoResult<void> save_json(const io::EnvironmentIo& io, const std::filesystem::path& path,
                               const boost::json::value& value, io::FileSecrecy secrecy);

}  // namespace brumo_vpm::utils
