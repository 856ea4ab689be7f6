#pragma once
// A record that remembers whether it changed since it was loaded or saved, and
// writes its file only then. A failed save keeps the flag, so a later save
// tries again.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "base/io_error.hpp"
#include "core/io/environment_io.hpp"
#include "core/json/writer.hpp"
#include "core/utils/json_file.hpp"

namespace brumo_vpm::unity_project {

template <class T>
class SaveController {
 public:
  explicit SaveController(T value) : value_(std::move(value)) {}

  const T& get() const { return value_; }
  // Access for a change: sets the changed flag, whether or not anything changes.
  T& as_mut() {
    changed_ = true;
    return value_;
  }
  bool changed() const { return changed_; }

  // Creates the parent folder and replaces the file through a temporary
  // sibling when the flag is set; `write` (void(const T&, json::Writer&))
  // writes the record in the core's JSON text form.
  template <class Write>
  base::IoResult<void> save(const io::EnvironmentIo& io, const std::filesystem::path& path, Write&& write) {
    auto text = text_to_save(std::forward<Write>(write));
    if (!text) return {};
    if (auto saved = utils::save_json_text(io, path, *text, io::FileSecrecy::Ordinary); !saved) return saved;
    changed_ = false;
    return {};
  }

  // What save would write, for a caller that puts the file in place itself;
  // none while nothing changed. mark_saved() tells once it is in place.
  template <class Write>
  std::optional<std::string> text_to_save(Write&& write) const {
    if (!changed_) return std::nullopt;
    json::Writer writer(json::Layout::Pretty);
    write(value_, writer);
    return std::string(writer.text());
  }
  void mark_saved() { changed_ = false; }

 private:
  T value_;
  bool changed_ = false;
};

}  // namespace brumo_vpm::unity_project
