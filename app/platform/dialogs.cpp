/*
 * Hands out one process-wide dialog provider, wrapped so that its answers are checked before the
 * caller gets them. dialogs() and set_dialogs() share a pointer under a mutex. A request goes from
 * the wrapper to the provider, and the chosen paths then go through check_choice, which examines
 * them on disk and against the filters. A refusal empties the whole answer, so callers see it as a
 * cancel. Until a provider is set, a fallback answers every request with nothing.
 */
#include "app/platform/dialogs.hpp"

#include <mutex>
#include <system_error>

#include "app/platform/dialog_texts.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"

namespace quelb::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "QUELB::platform::dialogs";

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The length of the UTF-8 character that starts at `text[at]`; a stray byte
// counts as one.
std::size_t character_length(std::string_view text, std::size_t at) {
  // The first byte is taken without decoding it, then the continuation bytes (10xxxxxx) after it:
  // C3 A9 gives 2, a plain ASCII letter 1.
  std::size_t length = 1;
  while (at + length < text.size() && (static_cast<unsigned char>(text[at + length]) & 0xc0) == 0x80) ++length;
  return length;
}

Refusal refusal_of(const std::error_code& error) {
  // A file standing where a folder should be on the way counts as nothing there, like a missing
  // name.
  if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) return Refusal::NotFound;
  if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) return Refusal::Denied;
  return Refusal::Failed;
}

std::optional<Refusal> check_path(DialogKind kind, const DialogRequest& request, const fs::path& path) {
  const std::string& text = path.native();
  // System calls stop at a NUL, so "/tmp/a\0b" would be examined as "/tmp/a" while the path still
  // held the rest.
  if (text.empty() || text.front() != '/' || text.find('\0') != std::string::npos) return Refusal::NotAbsolute;
  std::error_code error;
  const auto status = fs::status(path, error);
  // Saving is decided wholly in this branch, so the request's filters never limit the name to save
  // under.
  if (kind == DialogKind::SaveFile) {
    // A new name in an existing folder, or a regular file to write over.
    const fs::path folder = base::paths::lexically_folder(path);
    if (folder == folder.root_path()) return Refusal::NotAFile;
    if (!error) {
      if (fs::is_directory(status)) return Refusal::NotAFile;
      if (!fs::is_regular_file(status)) return Refusal::NotARegularFile;
      return std::nullopt;
    }
    // A missing name is fine for saving; any other failure to look ends the check here.
    if (error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory) {
      return refusal_of(error);
    }
    // Only the last name may be new. With /home/a present, /home/a/new.zip passes, but
    // /home/a/b/new.zip without b is NotFound. The call also replaces the error left by the first
    // look.
    const auto parent = fs::status(folder.parent_path(), error);
    if (error) return refusal_of(error);
    if (!fs::is_directory(parent)) return Refusal::NotAFolder;
    return std::nullopt;
  }
  if (error) return refusal_of(error);
  if (chooses_folders(kind)) {
    if (!fs::is_directory(status)) return Refusal::NotAFolder;
    return std::nullopt;
  }
  if (fs::is_directory(status)) return Refusal::NotAFile;
  if (!fs::is_regular_file(status)) return Refusal::NotARegularFile;
  // Tested last, so a folder called x.zip is reported as a folder and not as a wrong file type.
  if (!fits_filters(base::paths::lexically_folder(path).filename().native(), request.filters)) {
    return Refusal::NotOfTheFileType;
  }
  return std::nullopt;
}

// Before a provider is installed there is nobody to ask.
class NoDialogs final : public Dialogs {
 public:
  std::optional<fs::path> pick_file(const DialogRequest&) override { return refuse("open-file"); }
  std::vector<fs::path> pick_files(const DialogRequest&) override {
    refuse("open-files");
    return {};
  }
  std::optional<fs::path> pick_folder(const DialogRequest&) override { return refuse("folder"); }
  std::vector<fs::path> pick_folders(const DialogRequest&) override {
    refuse("folders");
    return {};
  }
  std::optional<fs::path> save_file(const DialogRequest&) override { return refuse("save-file"); }

 private:
  static std::optional<fs::path> refuse(const char* kind) {
    base::log_warn(kLogTarget, "no dialog provider for the {} dialog; answered as cancelled", kind);
    return std::nullopt;
  }
};

// Every answer of the provider behind it, checked before a command sees it.
class CheckedDialogs final : public Dialogs {
 public:
  // The provider must not be null, as the methods call it unchecked; set_dialogs wraps only a
  // non-null one.
  explicit CheckedDialogs(std::shared_ptr<Dialogs> provider) : provider_(std::move(provider)) {}

  std::optional<fs::path> pick_file(const DialogRequest& request) override {
    return one(DialogKind::PickFile, request, provider_->pick_file(request));
  }
  std::vector<fs::path> pick_files(const DialogRequest& request) override {
    return checked(DialogKind::PickFiles, request, provider_->pick_files(request));
  }
  std::optional<fs::path> pick_folder(const DialogRequest& request) override {
    return one(DialogKind::PickFolder, request, provider_->pick_folder(request));
  }
  std::vector<fs::path> pick_folders(const DialogRequest& request) override {
    return checked(DialogKind::PickFolders, request, provider_->pick_folders(request));
  }
  std::optional<fs::path> save_file(const DialogRequest& request) override {
    return one(DialogKind::SaveFile, request, provider_->save_file(request));
  }

 private:
  // An empty list is a cancel and returns before check_choice, which would name it NoChoice. The
  // check is all or nothing: one bad path among three drops all three.
  static std::vector<fs::path> checked(DialogKind kind, const DialogRequest& request, std::vector<fs::path> chosen) {
    if (chosen.empty()) return chosen;
    if (auto refused = check_choice(kind, request, chosen)) {
      std::string paths;
      for (const auto& path : chosen) paths += (paths.empty() ? "" : ", ") + base::paths::to_utf8_lossy(path);
      base::log_warn(kLogTarget, "the {} dialog answered {}, which it cannot take ({}); answered as cancelled",
                     to_string(kind), paths, to_string(*refused));
      return {};
    }
    return chosen;
  }
  // Puts the single path in a list so that it passes the same check; a refused list comes back
  // empty and first() turns that into nullopt.
  static std::optional<fs::path> one(DialogKind kind, const DialogRequest& request, std::optional<fs::path> chosen) {
    if (!chosen) return chosen;
    std::vector<fs::path> list;
    list.push_back(std::move(*chosen));
    return first(checked(kind, request, std::move(list)));
  }

  std::shared_ptr<Dialogs> provider_;
};

std::mutex g_mutex;
// Null until dialogs() is first called, and again after set_dialogs(nullptr). Read and written
// only under g_mutex.
std::shared_ptr<Dialogs> g_dialogs;

}  // namespace

std::string_view to_string(DialogKind kind) {
  switch (kind) {
    case DialogKind::PickFile: return "pick_file";
    case DialogKind::PickFiles: return "pick_files";
    case DialogKind::PickFolder: return "pick_folder";
    case DialogKind::PickFolders: return "pick_folders";
    case DialogKind::SaveFile: break;
  }
  return "save_file";
}

bool chooses_several(DialogKind kind) { return kind == DialogKind::PickFiles || kind == DialogKind::PickFolders; }
bool chooses_folders(DialogKind kind) { return kind == DialogKind::PickFolder || kind == DialogKind::PickFolders; }

std::string dialog_title(DialogKind kind, const DialogRequest& request) {
  if (!request.title.empty()) return request.title;
  switch (kind) {
    case DialogKind::PickFile: return std::string(detail::kTitlePickFile);
    case DialogKind::PickFiles: return std::string(detail::kTitlePickFiles);
    case DialogKind::PickFolder: return std::string(detail::kTitlePickFolder);
    case DialogKind::PickFolders: return std::string(detail::kTitlePickFolders);
    case DialogKind::SaveFile: break;
  }
  return std::string(detail::kTitleSaveFile);
}

// For "a.b.zip" against "*.zip", the star first takes nothing. "a" is not ".", so it takes "a";
// the "." then fits but "b" is not "z", so the star grows to "a." and then "a.b", after which
// ".zip" fits to the end.
bool fits_pattern(std::string_view name, std::string_view pattern) {
  // Greedy with one step back to the last "*": enough for globs without classes.
  std::size_t n = 0, p = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      // The pattern moves one byte, the name a whole UTF-8 character, so "?" fits "é".
      n += character_length(name, n);
    } else if (p < pattern.size() && ascii_lower(pattern[p]) == ascii_lower(name[n])) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      // Retries just after the star with one more character given to it. Growing by whole
      // characters keeps a retry from starting inside one.
      n = resume += character_length(name, resume);
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Pattern left over means the name was too short: "a" against "a?" stops with the "?" unused and
  // fails.
  return p == pattern.size();
}

bool fits_filters(std::string_view name, std::span<const FileFilter> filters) {
  // Only an empty list lets everything through; a filter without patterns fits no name.
  if (filters.empty()) return true;
  for (const auto& filter : filters) {
    for (const auto& pattern : filter.patterns) {
      if (fits_pattern(name, pattern)) return true;
    }
  }
  return false;
}

std::string_view to_string(Refusal refusal) {
  switch (refusal) {
    case Refusal::NoChoice: return "no-choice";
    case Refusal::OneOnly: return "one-only";
    case Refusal::NotAbsolute: return "not-absolute";
    case Refusal::NotFound: return "not-found";
    case Refusal::NotAFolder: return "not-a-folder";
    case Refusal::NotAFile: return "not-a-file";
    case Refusal::NotARegularFile: return "not-a-regular-file";
    case Refusal::NotOfTheFileType: return "not-of-the-file-type";
    case Refusal::Denied: return "denied";
    case Refusal::Failed: break;
  }
  return "failed";
}

std::string_view refusal_text(Refusal refusal) {
  // The table is searched by code, and a refusal it does not list is shown as its bare code.
  for (const auto& [code, text] : detail::kRefusalTexts) {
    if (code == to_string(refusal)) return text;
  }
  return to_string(refusal);
}

std::optional<Refusal> check_choice(DialogKind kind, const DialogRequest& request, std::span<const fs::path> chosen) {
  if (chosen.empty()) return Refusal::NoChoice;
  if (chosen.size() > 1 && !chooses_several(kind)) return Refusal::OneOnly;
  // Stops at the first path refused, in the order given, and the reason does not say which path it
  // was.
  for (const auto& path : chosen) {
    if (auto refused = check_path(kind, request, path)) return refused;
  }
  return std::nullopt;
}

// The lock covers only the pointer, not the dialog, so an open dialog does not block other
// callers. The returned copy keeps its provider alive if set_dialogs replaces it meanwhile.
std::shared_ptr<Dialogs> dialogs() {
  std::lock_guard lock(g_mutex);
  if (!g_dialogs) g_dialogs = std::make_shared<CheckedDialogs>(std::make_shared<NoDialogs>());
  return g_dialogs;
}

void set_dialogs(std::shared_ptr<Dialogs> provider) {
  std::lock_guard lock(g_mutex);
  // Null brings back the fallback at the next dialogs() call. The old provider may be destroyed
  // here with the lock held, so its destructor must not call dialogs() or set_dialogs().
  g_dialogs = provider ? std::make_shared<CheckedDialogs>(std::move(provider)) : nullptr;
}

}  // namespace quelb::platform
