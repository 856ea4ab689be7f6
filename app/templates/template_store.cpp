/*
 * Carries out the actions on templates: looking one up, exporting, deleting, saving, importing and
 * replacing. Lookups run against a list the caller passes in, while import reads the installed
 * files from disk again. Saving and overriding check the template before a file is written, and
 * new files get their names from write_new_template_file, which save_template and import_templates
 * share. An import does not decide clashes: it returns them as records with the file's bytes, and
 * import_template_override writes those the caller hands back. The calls keep no state of their
 * own.
 */
#include "app/templates/template_store.hpp"

#include <unordered_map>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/random.hpp"
#include "base/unicode.hpp"
#include "base/whole_file.hpp"
#include "core/io/safe_name.hpp"
#include "core/io/temporary_entry.hpp"
#include "core/utils/file_utils.hpp"

namespace quelb::templates {

namespace fs = std::filesystem;
namespace io = brumo_vpm::io;
using brumo_vpm::version::VersionRange;

namespace {

TemplateError not_found() { return TemplateError::refused(std::string(kTemplateNotFound)); }

std::string file_name_of(const fs::path& path) { return base::paths::to_utf8_lossy(path.filename()); }

// A file the user named: it may be anything, and is read only when it is a
// regular file of a template's size.
base::IoResult<std::string> read_template_file(const io::EnvironmentIo& io, const fs::path& path) {
  auto full = io.resolve(path);
  if (!full) return std::unexpected(std::move(full.error()));
  return base::read_regular_file(*full, kMaxTemplateFileSize);
}

// Only a ".quelbtemplate" file directly in brumo/templates, named relative to
// the data folder, and a regular file (not a link, not a folder).
std::expected<void, std::string> check_installed_template_path(const io::EnvironmentIo& io, const fs::path& path) {
  // The path is judged part by part: "brumo/templates/a.quelbtemplate" has three parts and passes,
  // while an absolute path begins with its root and "brumo/templates/x/a.quelbtemplate" has four,
  // so both are refused.
  std::vector<std::string> parts;
  for (const auto& part : path) parts.push_back(part.string());
  const bool shaped = parts.size() == 3 && parts[0] == "brumo" && parts[1] == "templates" &&
                      io::is_safe_path_component(parts[2]) && parts[2].ends_with(kTemplateExtension);
  if (!shaped) return std::unexpected("not a template file in brumo/templates");
  auto full = io.resolve(path);
  std::error_code error;
  // symlink_status looks at the link itself, so a link to a regular file is refused. On failure it
  // gives a type that is not regular, which is why error is not read.
  if (!full || !fs::is_regular_file(fs::symlink_status(*full, error))) {
    return std::unexpected("no installed template file there");
  }
  return {};
}

}  // namespace

// The pointer goes into the caller's list and is good only as long as that list is kept and
// unchanged. A null list finds nothing, and of equal ids the first wins.
const ProjectTemplate* find_template(TemplateListRef list, std::string_view id) {
  if (list == nullptr) return nullptr;
  for (const auto& entry : *list) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

std::expected<QuelbTemplateContent, TemplateError> get_template_details(TemplateListRef list, std::string_view id) {
  const ProjectTemplate* entry = find_template(list, id);
  // Built-in and peer entries carry no content, so they are answered like an unknown id.
  if (entry == nullptr || !entry->content) return std::unexpected(not_found());
  return *entry->content;
}

std::expected<const ProjectTemplate*, TemplateError> find_template_to_export(TemplateListRef list,
                                                                             std::string_view id) {
  const ProjectTemplate* entry = find_template(list, id);
  if (entry == nullptr || !entry->source_path) return std::unexpected(not_found());
  return entry;
}

std::expected<void, TemplateError> export_template(const io::DefaultEnvironmentIo& io, const ProjectTemplate& entry,
                                                   const fs::path& destination) {
  base::log_info(kCommandsLogTarget, "exporting template {} to {}", entry.id, base::paths::to_utf8_lossy(destination));
  // A user template's path is relative to the data folder and is joined to the root here;
  // operator/ lets an absolute path replace the root.
  const fs::path source = io.root() / entry.source_path.value_or(fs::path());
  std::error_code error;
  fs::copy_file(source, destination, fs::copy_options::overwrite_existing, error);
  if (error) {
    return std::unexpected(TemplateError{base::IoError::from_errno(
        error.value(),
        fmt::format("copy {} to {}", base::paths::to_utf8_lossy(source), base::paths::to_utf8_lossy(destination)))});
  }
  return {};
}

std::expected<void, TemplateError> remove_template(const io::DefaultEnvironmentIo& io, TemplateListRef list,
                                                   std::string_view id, const MoveToTrash& move_to_trash) {
  const ProjectTemplate* entry = find_template(list, id);
  // Asking for content as well as a path keeps this to user templates: a peer entry has a path but
  // no content, so its folder is not moved to the trash.
  if (entry == nullptr || !entry->content || !entry->source_path) return std::unexpected(not_found());
  base::log_info(kCommandsLogTarget, "deleting template {}", id);
  const fs::path path = io.root() / *entry->source_path;
  if (auto moved = move_to_trash(path); moved) {
    base::log_info(kCommandsLogTarget, "removed template directory: {}", base::paths::to_utf8_lossy(path));
  } else {
    base::log_error(kCommandsLogTarget, "failed to remove template: {}", moved.error().describe());
  }
  return {};
}

std::expected<void, TemplateError> save_template(const io::DefaultEnvironmentIo& io, TemplateListRef list,
                                                 const SaveTemplateRequest& request, base::UtcDateTime now) {
  QuelbTemplateContent content;
  content.display_name = request.name;
  content.update_date = now;
  // A given id means an update of that template; without one a new file is made under a new id.
  // That id must be the user prefix and 32 lower-case hexadecimal digits, or the check below
  // refuses it.
  if (request.id) {
    content.id = *request.id;
  } else {
    auto random = base::uuid_v4_hex();
    if (!random) return std::unexpected(TemplateError{random.error()});
    content.id = fmt::format("{}{}", kUserPrefix, *random);
  }
  auto range = VersionRange::parse(request.unity_range);
  if (!range) {
    return std::unexpected(TemplateError::refused(
        fmt::format("Bad Unity Version Range ({}): {}", request.unity_range, range.error().message())));
  }
  content.unity_version = std::move(*range);
  auto dependencies = parse_template_vpm_ranges(request.vpm_packages);
  if (!dependencies) return std::unexpected(TemplateError::refused(std::move(dependencies.error())));
  content.vpm_dependencies = std::move(*dependencies);
  content.base = request.base;
  for (const auto& path : request.unity_packages) content.unity_packages.push_back(base::paths::from_utf8(path));

  // serialize_template_file does not look at the ids, so this check is what keeps a file from
  // being saved that load_user_templates would then leave out. Nothing has been written at this
  // point, so a refusal changes nothing on disk.
  if (auto checked = check_template_content(content); !checked) {
    return std::unexpected(TemplateError::refused(fmt::format("Invalid template: {}", checked.error())));
  }
  auto text = serialize_template_file(content);
  if (!text)
    return std::unexpected(TemplateError::refused(fmt::format("Failed to serialize template: {}", text.error())));

  if (!request.id) {
    base::log_info(kCommandsLogTarget, "saving new template {}", request.name);
    auto written = write_new_template_file(io, request.name, *text);
    if (!written) return std::unexpected(TemplateError{std::move(written.error())});
    return {};
  }
  // The check above refuses built-in and peer ids, so an entry found here in a list from
  // load_templates is a user template with a path relative to the data folder, the form
  // write_atomic is given.
  const ProjectTemplate* entry = find_template(list, *request.id);
  if (entry == nullptr || !entry->source_path) return std::unexpected(not_found());
  base::log_info(kCommandsLogTarget, "updating template {} ({}) at {}", request.name, *request.id,
                 base::paths::to_utf8_lossy(*entry->source_path));
  if (auto written = io.write_atomic(*entry->source_path, *text, base::FileSecrecy::Ordinary); !written) {
    return std::unexpected(TemplateError{std::move(written.error())});
  }
  return {};
}

std::string template_file_stem(std::string_view display_name) {
  std::string kept;
  std::size_t characters = 0;
  for (std::size_t at = 0; at < display_name.size() && characters < 100;) {
    auto decoded = base::unicode::decode_utf8(display_name, at);
    const std::size_t length = decoded ? decoded->length : 1;
    const char32_t c = decoded ? decoded->code_point : U'\uFFFD';
    at += length;
    // The nine characters Windows refuses in names, and control characters,
    // which cannot stand in a name (NUL) or only confuse.
    if (c < 0x20 || c == 0x7F || std::u32string_view(U"<>:\"/\\|?*").find(c) != std::u32string_view::npos) continue;
    base::unicode::append_utf8(kept, c);
    ++characters;
  }
  std::string stem(base::unicode::trim_white_space(kept));
  while (stem.ends_with('.')) stem.pop_back();
  return stem;
}

base::IoResult<fs::path> write_new_template_file(const io::EnvironmentIo& io, std::string_view display_name,
                                                 std::string_view bytes) {
  const std::string stem = template_file_stem(display_name);
  const fs::path folder(kUserTemplatesFolder);
  if (auto made = io.create_dir_all(folder); !made) return std::unexpected(std::move(made.error()));

  // Twelve names are tried in order: for "Base" these are "Base", "Base_1" up to "Base_10", and
  // last a random one that is unlikely to be taken.
  std::vector<std::string> candidates = {stem};
  for (int n = 1; n <= 10; ++n) candidates.push_back(fmt::format("{}_{}", stem, n));
  auto random = base::uuid_v4_hex();
  if (!random) return std::unexpected(std::move(random.error()));
  candidates.push_back(*random);

  // Written whole under a temporary name beside the chosen one, which it
  // takes only when nothing has come there meanwhile: no name ever holds a
  // part of a template, and none that was taken is overwritten.
  std::optional<base::IoError> last_error;
  for (const auto& candidate : candidates) {
    fs::path attempt = folder / base::paths::from_utf8(candidate + std::string(kTemplateExtension));
    auto target = io.resolve(attempt);
    if (!target) return std::unexpected(std::move(target.error()));
    auto entry = io::TemporaryEntry::beside(io, *target, io::TemporaryEntry::Kind::File);
    if (!entry) {
      // A name that is taken leads to the next candidate. Another error, such as a full disk,
      // would most likely meet the next name as well, so it ends the search.
      if (entry.error().kind() != base::IoErrorKind::AlreadyExists) return std::unexpected(std::move(entry.error()));
      last_error = std::move(entry.error());
      continue;
    }
    if (auto written = io.write(entry->path(), bytes); !written) return std::unexpected(std::move(written.error()));
    if (auto named = entry->finish(); !named) {
      if (named.error().kind() != base::IoErrorKind::AlreadyExists) return std::unexpected(std::move(named.error()));
      last_error = std::move(named.error());
      continue;
    }
    base::log_info(kCommandsLogTarget, "saving template {} ({}) to {}", display_name, display_name,
                   base::paths::to_utf8_lossy(attempt));
    return attempt;
  }
  // Reached only when no candidate could be used, and each of those turns set last_error, so it
  // holds a value here.
  return std::unexpected(std::move(*last_error));
}

ImportResult import_templates(const io::EnvironmentIo& io, std::span<const fs::path> paths) {
  struct Known {
    fs::path path;
    QuelbTemplateContent content;
  };
  std::unordered_map<std::string, Known> known;
  for (auto& file : load_user_templates(io)) {
    if (!file.content.id) continue;
    // The id is copied first because the content it lives in is moved away in the next statement.
    // If two installed files share an id, the later one is remembered, as in load_templates.
    std::string id = *file.content.id;
    known[std::move(id)] = Known{std::move(file.path), std::move(file.content)};
  }

  ImportResult result;
  for (const auto& path : paths) {
    const std::string name = file_name_of(path);
    auto bytes = read_template_file(io, path);
    if (!bytes) {
      base::log_error(kCommandsLogTarget, "failed to load file: {}: {}", name, bytes.error().describe());
      ++result.failed;
      continue;
    }
    // The parsed content serves to check the file and to compare ids; what gets saved is the
    // file's own bytes, so its layout stays as it was.
    auto content = parse_template_file(*bytes);
    if (!content) {
      base::log_error(kCommandsLogTarget, "Invalid template: {}: {}", name, content.error().to_string());
      ++result.failed;
      continue;
    }
    base::log_info(kCommandsLogTarget, "importing template {}", base::paths::to_utf8_lossy(path));
    if (content->id) {
      if (auto found = known.find(*content->id); found != known.end()) {
        base::log_info(kCommandsLogTarget, "template {} is duplicated with {}", *content->id,
                       base::paths::to_utf8_lossy(found->second.path));
        // A clash counts neither as imported nor as failed: of three files where one is new, one
        // clashes and one cannot be read, the result has imported 1, failed 1 and one duplicate.
        // The bytes go along so that an override need not read the file again.
        result.duplicates.push_back(DuplicateTemplate{
            .id = *content->id,
            .existing_path = found->second.path,
            .existing_name = found->second.content.display_name,
            .existing_update_date = found->second.content.update_date,
            .importing_name = content->display_name,
            .importing_update_date = content->update_date,
            .data = std::vector<std::uint8_t>(bytes->begin(), bytes->end()),
        });
        continue;
      }
    }
    auto saved = write_new_template_file(io, content->display_name, *bytes);
    if (!saved) {
      base::log_error(kCommandsLogTarget, "Failed to save imported template: {}: {}", name, saved.error().describe());
      ++result.failed;
      continue;
    }
    ++result.imported;
    // A template without an id cannot clash with a later file, so only ids are remembered.
    if (content->id) {
      // Remembered at once, so of two files with the same new id in one import the first is saved
      // and the second is reported as a duplicate of it.
      std::string id = *content->id;
      known[std::move(id)] = Known{std::move(*saved), std::move(*content)};
    }
  }
  return result;
}

std::uint64_t import_template_override(const io::EnvironmentIo& io, std::span<const DuplicateTemplate> overrides) {
  std::uint64_t written = 0;
  for (const auto& record : overrides) {
    const std::string shown = base::paths::to_utf8_lossy(record.existing_path);
    const std::string name = file_name_of(record.existing_path);
    base::log_info(kCommandsLogTarget, "overriding template {} at {}", record.id, shown);
    // The records come back from the caller, so path and bytes are checked anew before anything is
    // overwritten. The path must be that of an existing installed file: this replaces and does not
    // create.
    if (auto checked = check_installed_template_path(io, record.existing_path); !checked) {
      base::log_error(kCommandsLogTarget, "Failed to save imported template: {}: {}", name, checked.error());
      continue;
    }
    const std::string_view data(reinterpret_cast<const char*>(record.data.data()), record.data.size());
    if (auto parsed = parse_template_file(data); !parsed) {
      base::log_error(kCommandsLogTarget, "Failed to save imported template: {}: {}", name, parsed.error().to_string());
      continue;
    }
    if (auto saved = io.write_atomic(record.existing_path, data, base::FileSecrecy::Ordinary); !saved) {
      base::log_error(kCommandsLogTarget, "Failed to save imported template: {}: {}", name, saved.error().describe());
      continue;
    }
    // Failures are logged and skipped, so a result below the number of records tells the caller
    // that some were not written.
    ++written;
  }
  return written;
}

}  // namespace quelb::templates
