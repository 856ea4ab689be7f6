/*
 * Builds the template list from three sources and works out which entries can be used.
 * load_templates starts with the built-in entries, puts the user's files in by id, lets
 * update_template_availability pass Unity versions from base to template, and adds the peer's
 * folders last. The peer's folders are read on the shared pool while the calling thread reads the
 * user's files. Entries refer to their base by id, so versions are settled only once all user
 * files are in the list. What cannot be read is left out, and the rest goes on.
 */
#include "app/templates/template_list.hpp"

#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/random.hpp"
#include "base/tasks.hpp"
#include "base/unicode.hpp"
#include "base/whole_file.hpp"
#include "core/unity_project/unity_project.hpp"
#include "core/utils/file_utils.hpp"

namespace quelb::templates {

namespace fs = std::filesystem;
namespace io = brumo_vpm::io;
using brumo_vpm::version::ReleaseType;
using brumo_vpm::version::Version;

namespace {

constexpr UnityVersion kBuiltinVersions[] = {
    {2019, 4, 31, ReleaseType::Normal, 1, std::nullopt},
    {2022, 3, 6, ReleaseType::Normal, 1, std::nullopt},
    {2022, 3, 22, ReleaseType::Normal, 1, std::nullopt},
};

// Leaves content and source_path unset; the store relies on this to answer "not found" when a
// built-in entry is to be exported, shown in detail or removed.
ProjectTemplate builtin(std::string_view id, std::string_view name, std::span<const UnityVersion> versions) {
  ProjectTemplate out;
  out.display_name = std::string(name);
  out.id = std::string(id);
  out.unity_versions.assign(versions.begin(), versions.end());
  out.available = true;
  return out;
}

bool is_template_file_name(std::string_view name) { return name.ends_with(kTemplateExtension); }

// Step B: the peer's template projects, each a folder holding a package.json.
std::vector<ProjectTemplate> load_diz_templates(const io::DefaultEnvironmentIo& io) {
  std::vector<ProjectTemplate> out;
  const fs::path folder = io.root() / kDizTemplatesFolder;
  auto listing = io.read_dir(folder);
  if (!listing) {
    if (listing.error().kind() != base::IoErrorKind::NotFound) {
      base::log_error(kLogTarget, "failed to read Templates directory {}: {}", base::paths::to_utf8_lossy(folder),
                      listing.error().describe());
    }
    return out;
  }
  while (auto entry = (*listing)->next()) {
    // An error in the middle of the listing ends it; the templates found so far are kept.
    if (!*entry) break;
    auto type = (*entry)->file_type();
    if (!type || !type->is_dir) continue;
    const std::string& name = (*entry)->file_name();
    if (!base::unicode::is_valid_utf8(name)) continue;
    const fs::path template_folder = folder / name;
    if (!io.is_file(template_folder / "package.json")) continue;
    auto project = brumo_vpm::unity_project::UnityProject::load(template_folder);
    if (!project) {
      base::log_error(kLogTarget, "failed to load user template {}: {}", name, project.error().describe());
      continue;
    }
    ProjectTemplate entry_template;
    entry_template.display_name = name;
    // A folder "Base" gets the id "com.kelvoran.brumo.diz.Base". is_allowed_template_id refuses
    // that prefix in files, so a user's file cannot share an id with a peer entry.
    entry_template.id = fmt::format("{}{}", kDizPrefix, name);
    entry_template.unity_versions = {project->unity_version()};
    entry_template.source_path = template_folder;
    entry_template.available = true;
    out.push_back(std::move(entry_template));
  }
  return out;
}

// The base's versions that the template's own range accepts, read as
// major.minor.build.
std::vector<UnityVersion> filter_versions(std::span<const UnityVersion> versions,
                                          const std::optional<brumo_vpm::version::VersionRange>& range) {
  std::vector<UnityVersion> out;
  for (const auto& version : versions) {
    // Release type and increment are left out, so 2022.3.22f1 is matched as 2022.3.22. Without a
    // range every version of the base stays.
    if (range && !range->matches(Version{version.major, version.minor, version.build, {}, {}})) continue;
    out.push_back(version);
  }
  return out;
}

}  // namespace

std::span<const UnityVersion> builtin_unity_versions() { return kBuiltinVersions; }

std::vector<UserTemplateFile> load_user_templates(const io::EnvironmentIo& io) {
  std::vector<UserTemplateFile> out;
  const fs::path folder(kUserTemplatesFolder);
  auto listing = io.read_dir(folder);
  if (!listing) {
    if (listing.error().kind() != base::IoErrorKind::NotFound) {
      base::log_error(kLogTarget, "failed to read brumo/templates directory {}: {}", kUserTemplatesFolder,
                      listing.error().describe());
    }
    return out;
  }
  while (auto entry = (*listing)->next()) {
    if (!*entry) break;
    const std::string& name = (*entry)->file_name();
    if (!is_template_file_name(name)) continue;
    auto type = (*entry)->file_type();
    if (!type || !type->is_file) continue;
    const fs::path path = folder / name;
    const std::string shown = base::paths::to_utf8_lossy(path);
    // Listed as a file, but it may have been swapped since: read only as a
    // regular file of a template's size.
    auto full = io.resolve(path);
    // A path that does not resolve becomes the same kind of result as a failed read, so both are
    // logged below in one place.
    auto bytes = full ? base::read_regular_file(*full, kMaxTemplateFileSize)
                      : base::IoResult<std::string>(std::unexpected(std::move(full.error())));
    if (!bytes) {
      base::log_error(kLogTarget, "Error loading template at {}: {}", shown, bytes.error().describe());
      continue;
    }
    auto content = parse_template_file(*bytes);
    if (!content) {
      base::log_error(kLogTarget, "Error loading template at {}: {}", shown, content.error().to_string());
      continue;
    }
    out.push_back({path, std::move(*content)});
  }
  return out;
}

void update_template_availability(std::vector<ProjectTemplate>& templates) {
  // The keys are views of the entries' own ids, so templates must not grow or have an id changed
  // while this map is in use. If two entries share an id, the first is the one found.
  std::unordered_map<std::string_view, std::size_t> by_id;
  for (std::size_t i = 0; i < templates.size(); ++i) by_id.emplace(templates[i].id, i);

  std::vector<std::size_t> pending(templates.size());
  for (std::size_t i = 0; i < pending.size(); ++i) pending[i] = i;
  // Every pass makes at least one more template available or ends, so this
  // stops after at most as many passes as there are templates, cycles included.
  for (bool changed = true; changed;) {
    changed = false;
    std::vector<std::size_t> still_pending;
    for (const std::size_t index : pending) {
      ProjectTemplate& entry = templates[index];
      if (entry.available || !entry.content) continue;
      const auto base = by_id.find(entry.content->base);
      // An unknown base cannot turn up later, so the entry is dropped from the passes instead of
      // waiting.
      if (base == by_id.end()) continue;
      const ProjectTemplate& base_entry = templates[base->second];
      if (!base_entry.available) {
        // The base may still be settled. With A based on B and B on an available template, in that
        // order, the first pass keeps A waiting and settles B, and the second settles A. If A and
        // B name each other, both wait, nothing changes and the loop ends.
        still_pending.push_back(index);
        continue;
      }
      // The base's versions are already filtered by its own range, so ranges add up along the
      // chain. The result may be empty, and the entry is available all the same.
      entry.unity_versions = filter_versions(base_entry.unity_versions, entry.content->unity_version);
      entry.available = true;
      changed = true;
    }
    pending = std::move(still_pending);
  }
}

std::vector<ProjectTemplate> load_templates(const io::DefaultEnvironmentIo& io,
                                            std::span<const UnityVersion> blank_versions) {
  // The peer's folders are read beside the user's files.
  auto diz = base::tasks::shared_pool().submit([&io] { return load_diz_templates(io); });
  std::vector<UserTemplateFile> user_files = load_user_templates(io);

  std::vector<ProjectTemplate> list = {
      builtin(kAvatarsId, "ZIRuro Avatars", kBuiltinVersions),
      builtin(kWorldsId, "ZIRuro Worlds", kBuiltinVersions),
      builtin(kBlankId, "Blank", blank_versions),
  };
  std::unordered_map<std::string, std::size_t> position;
  for (std::size_t i = 0; i < list.size(); ++i) position.emplace(list[i].id, i);

  for (auto& file : user_files) {
    std::string id;
    if (file.content.id) {
      id = *file.content.id;
    } else {
      auto random = base::uuid_v4_hex();
      if (!random) {
        base::log_error(kLogTarget, "Error loading template at {}: {}", base::paths::to_utf8_lossy(file.path),
                        random.error().describe());
        continue;
      }
      id = fmt::format("{}{}", kUserPrefix, *random);
    }
    ProjectTemplate entry;
    entry.display_name = file.content.display_name;
    entry.id = id;
    entry.update_date = file.content.update_date;
    entry.source_path = std::move(file.path);
    // Moved last: the name and date above are read from this content first.
    entry.content = std::move(file.content);
    // A later file with an id already listed takes that place.
    if (auto found = position.find(id); found != position.end()) {
      // A built-in entry is never replaced, since parse_template_file refuses its id in a file.
      list[found->second] = std::move(entry);
    } else {
      position.emplace(id, list.size());
      list.push_back(std::move(entry));
    }
  }
  update_template_availability(list);

  // Waiting here also ends the task's use of io, which it holds by reference.
  auto diz_templates = diz.get();
  if (diz_templates) {
    for (auto& entry : *diz_templates) list.push_back(std::move(entry));
  }
  return list;
}

}  // namespace quelb::templates
