/*
 * Answers the front end's calls about the package list, the repositories in the settings and the
 * user package folders. Handlers that read take a snapshot with SettingsState::load; those that
 * change the settings go through load_mut, edit, save and then PackagesState::clear_cache, in that
 * order, so the next package load works from the saved settings. A return before save() leaves the
 * settings file as it was. Outcomes the user can act on, such as a bad URL or a duplicate, travel
 * as ordinary results, while failures of the work itself are returned as a CommandError. The front
 * end names a user repository by its index together with its id, and both are checked against the
 * settings just loaded before anything is changed.
 */
#include "app/commands/environment_packages.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "app/commands/async_command.hpp"
#include "app/commands/dispatcher.hpp"
#include "app/commands/helpers.hpp"
#include "app/commands/records_environment.hpp"
#include "app/platform/dialogs.hpp"
#include "app/state/config.hpp"
#include "app/state/settings.hpp"
#include "base/durable_file.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/redact.hpp"
#include "base/tasks.hpp"
#include "base/text_escape.hpp"
#include "base/unicode.hpp"
#include "base/whole_file.hpp"
#include "core/environment/add_remote_repo.hpp"
#include "core/environment/package_cache.hpp"
#include "core/environment/user_package_collection.hpp"
#include "core/http/http_client.hpp"
#include "core/io/environment_io.hpp"
#include "core/records/debug_text.hpp"
#include "core/repository/identity.hpp"
#include "core/repository/predefined_repositories.hpp"
#include "core/repository/repositories_file.hpp"
#include "core/unity_project/package_lookup.hpp"
#include "core/url/url.hpp"
#include "core/utils/json_file.hpp"

namespace quelb::commands {

namespace fs = std::filesystem;
using brumo_vpm::environment::Settings;
using brumo_vpm::environment::UserRepoSetting;
using brumo_vpm::io::DefaultEnvironmentIo;

namespace {

// The shared objects a handler names, as the owners the package state keeps.
std::shared_ptr<DefaultEnvironmentIo> io_of(const CommandContext& context) {
  // A missing object is thrown, not returned: Dispatcher::run_handler catches MissingState and
  // rejects the call with its text, for instance "state `io` of command `environment_packages` is
  // not registered". Callers can therefore use the pointer without a null check.
  auto io = context.states.find<DefaultEnvironmentIo>();
  if (!io) throw MissingState(context.missing_state_text("io"));
  return io;
}

// Works as io_of does, for the HTTP client. The shared owner is returned, not a reference, because
// the package state and the import's download step hold on to the client themselves.
std::shared_ptr<brumo_vpm::http::HttpClient> http_of(const CommandContext& context) {
  auto client = context.states.find<brumo_vpm::http::HttpClient>();
  if (!client) throw MissingState(context.missing_state_text("http"));
  return client;
}

// Turns a bare message into a CommandError by passing it as an error chain of one entry. The two
// handlers that call add_remote_repo use it, since they pass on only the message of that error.
CommandError error_text(const std::string& message) {
  std::string_view chain[] = {message};
  return CommandError::from_error(chain);
}

// A name given twice keeps its last value: the pairs ("X", "1") and ("X", "2") leave "2". Adding a
// repository needs this map form; the preview download takes the same pairs through to_header_list
// instead.
brumo_vpm::records::HeaderMap header_map(const StringPairs& pairs) {
  brumo_vpm::records::HeaderMap headers;
  for (const auto& [name, value] : pairs) headers.insert_or_assign(name, value);
  return headers;
}

// ---- The package collection ----------------------------------------------

CommandResult environment_packages(CommandContext& context) {
  auto io = io_of(context);
  auto settings = context.state<state::SettingsState>("settings").load(*io);
  // Two dereferences are needed from here on: the first opens the expected, the second follows the
  // pointer to the loaded snapshot. The check must come first, because a failed load has no
  // snapshot to follow.
  if (!settings) return std::unexpected(CommandError::from_error(settings.error()));
  // The front end handed over here lets the package state emit events and render a collection by
  // itself. Its renderer is the same collect_packages_for_frontend that builds the answer below,
  // so both carry the same JSON shape.
  auto entry = context.state<state::PackagesState>("packages")
                   .load((*settings)->settings, io, http_of(context), packages_front_end(context.events));
  if (!entry) return std::unexpected(CommandError::from_error(entry.error()));
  return Json{collect_packages_for_frontend(**entry)};
}

CommandResult environment_refetch_packages(CommandContext& context) {
  auto io = io_of(context);
  auto settings = context.state<state::SettingsState>("settings").load(*io);
  if (!settings) return std::unexpected(CommandError::from_error(settings.error()));
  // The result is looked at for failure and then dropped: the call answers null, and the list
  // itself is fetched with environment_packages. No front end is passed, unlike the load there.
  auto entry = context.state<state::PackagesState>("packages").refetch((*settings)->settings, io, http_of(context));
  if (!entry) return std::unexpected(CommandError::from_error(entry.error()));
  return Json::null();
}

// The state object is looked up before any file is touched, so a missing one rejects the call with
// the cache on disk intact. The disk is cleared before the memory: if the first fails, the loaded
// collection stays as it was and the error is answered.
CommandResult environment_clear_package_cache(CommandContext& context) {
  auto& packages = context.state<state::PackagesState>("packages");
  if (auto cleared = brumo_vpm::environment::clear_package_cache(*io_of(context)); !cleared) {
    return std::unexpected(CommandError::from_error(cleared.error()));
  }
  packages.clear_cache();
  return Json::null();
}

// ---- What the repositories are -------------------------------------------

namespace {

// The repositories the collection's download could not reach, named as the
// pages name them: a user repository by its entry in the settings (the later
// of two with one cache file, as the collection reads them), the predefined
// ones by their ids.
std::vector<UiUnreachableRepository> unreachable_repositories(
    const brumo_vpm::environment::Settings& settings, const brumo_vpm::environment::PackageCollection& collection) {
  namespace repository = brumo_vpm::repository;
  std::vector<UiUnreachableRepository> out;
  const auto& repos = settings.vpm.user_repos;
  for (const auto& unreached : collection.unreachable()) {
    // Relies on each unreachable repository having an entry under its cache path. at() throws for
    // a path without one, and the dispatcher would then answer the whole call as failed.
    const auto& entry = collection.repositories().entries().at(unreached.cache_path);
    // Null when no copy of the repository was loaded. The front end learns this through `cached`,
    // and the display name further down has to do without the repository's own name.
    const auto* cache = brumo_vpm::environment::RepoHolder::loaded(entry);
    UiUnreachableRepository ui;
    ui.cached = cache != nullptr;
    // Searched from the back, so of two settings entries with one cache file the later is found.
    // Entries with neither an id nor a URL are passed over, which is what allows identity_of to be
    // dereferenced below without a check.
    auto user = std::find_if(repos.rbegin(), repos.rend(), [&](const auto& repo) {
      return repo.local_path == unreached.cache_path && (repo.id || repo.url);
    });
    if (user != repos.rend()) {
      ui.id = *repository::identity_of(user->id, user->url);
      ui.display_name = repository::display_name_of(user->name, ui.id);
    } else if (unreached.cache_path == repository::kOfficialRepositoryCache) {
      ui.id = repository::kOfficialRepositoryId;
    } else if (unreached.cache_path == repository::kCuratedRepositoryCache) {
      ui.id = repository::kCuratedRepositoryId;
    } else {
      // Neither the settings nor the predefined repositories know this cache file, so the URL that
      // failed stands in as the id. It is shown to the user, hence the form without credentials.
      ui.id = unreached.failure.url.href_without_credentials();
    }
    // Names are tried in order: the one set above for a user repository, then the one the loaded
    // copy gives itself, then the id. The official repository, for example, arrives here with an
    // empty name and shows kOfficialRepositoryId if no copy of it is loaded.
    if (ui.display_name.empty()) ui.display_name = cache && cache->repo.name() ? *cache->repo.name() : ui.id;
    out.push_back(std::move(ui));
  }
  return out;
}

}  // namespace

CommandResult environment_repositories_info(CommandContext& context) {
  auto io = io_of(context);
  UiRepositoriesInfo info;
  auto config = context.state<state::GuiConfigState>("config").get();
  info.hidden_user_repositories = config->config.gui_hidden_repositories.to_vector();
  info.hide_local_user_packages = config->config.hide_local_user_packages;
  auto settings = context.state<state::SettingsState>("settings").load(*io);
  if (!settings) return std::unexpected(CommandError::from_error(settings.error()));
  const auto& repos = (*settings)->settings.vpm.user_repos;
  for (std::size_t i = 0; i < repos.size(); ++i) {
    const auto& repo = repos[i];
    auto identity = brumo_vpm::repository::identity_of(repo.id, repo.url);
    // An entry with no identity could not be matched against an expected id later, so it is not
    // offered to the front end at all.
    if (!identity) continue;
    UiUserRepository ui;
    // This is the position in the settings, not in the list being built, because removing and
    // reordering index the settings. With three entries of which the middle one has no identity,
    // the front end receives the indexes 0 and 2.
    ui.index = i;
    ui.id = std::move(*identity);
    if (repo.url) ui.url = repo.url->href();
    ui.display_name = brumo_vpm::repository::display_name_of(repo.name, ui.id);
    info.user_repositories.push_back(std::move(ui));
  }
  info.show_prerelease_packages = (*settings)->settings.vpm.show_prerelease_packages;
  // What the package list shows now: the last download's, whatever its age.
  if (auto packages = context.state<state::PackagesState>("packages").get_cached()) {
    // The settings were read just now, while the collection may be older. A repository that has
    // left the settings since that download no longer matches an entry there and is named by a
    // predefined id or by its URL. With no collection loaded the list stays empty.
    info.unreachable_repositories = unreachable_repositories((*settings)->settings, *packages->collection);
  }
  return Json{to_json(info)};
}

// ---- Adding a repository --------------------------------------------------

// What the user is shown of the repository at `url` before adding it: refused
// when its URL, or once downloaded its id, is known already.
DownloadRepositoryResult download_repository_info(const brumo_vpm::url::Url& url,
                                                  const brumo_vpm::http::HeaderList& headers,
                                                  const KnownRepositories& known,
                                                  const brumo_vpm::http::HttpClient& client) {
  // Checked before the download, so a known URL costs no request. The comparison is on the exact
  // href text that KnownRepositories::of stored.
  if (const auto* name = known.find_url(url.href())) {
    return {DownloadRepositoryResult::Duplicated{DuplicatedReason::URLDuplicated, *name}};
  }
  auto downloaded = brumo_vpm::repository::download_repository(client, url, headers);
  // A failed download is a result of its own and not a CommandError. The import relies on this:
  // one unreachable repository in a list is reported beside the others instead of failing the
  // whole call.
  if (!downloaded) return {DownloadRepositoryResult::DownloadError{downloaded.error().message()}};
  const auto& repo = downloaded->repository;
  // The download fills a missing url and id from the requested URL.
  std::string id = brumo_vpm::repository::identity_of(repo.id(), url);
  // The id can be checked only now, since it comes from the downloaded repository. This catches a
  // known repository that is being offered under a different URL.
  if (const auto* name = known.find_id(id)) {
    return {DownloadRepositoryResult::Duplicated{DuplicatedReason::IDDuplicated, *name}};
  }
  UiRemoteRepositoryInfo info;
  // The name is worked out while `id` still holds its text; the next line moves it away.
  info.display_name = brumo_vpm::repository::display_name_of(repo.name(), id);
  info.id = std::move(id);
  // The URL the repository states for itself goes before the requested one, so the front end may
  // be shown a different URL from the one the user typed.
  info.url = repo.url() ? repo.url()->href() : url.href();
  info.packages = collect_repository_latest_packages(repo);
  return {std::move(info)};
}

CommandResult environment_download_repository(CommandContext& context) {
  auto url = brumo_vpm::url::Url::parse(context.args.string("url"));
  // A URL that does not parse is an ordinary answer the page can show, given before the settings
  // are read or any request is made. This command is a preview: it loads the settings only to
  // recognise duplicates and saves nothing.
  if (!url) return Json{to_json(DownloadRepositoryResult{DownloadRepositoryResult::BadUrl{}})};
  auto io = io_of(context);
  auto settings = context.state<state::SettingsState>("settings").load(*io);
  if (!settings) return std::unexpected(CommandError::from_error(settings.error()));
  return Json{
      to_json(download_repository_info(*url, brumo_vpm::repository::to_header_list(context.args.pairs("headers")),
                                       KnownRepositories::of((*settings)->settings), *http_of(context)))};
}

// The settings are saved: the repository is added whatever becomes of its
// cache, which the next package load fetches again when it is missing.
void keep_repository_cache(brumo_vpm::environment::NewRepositoryCache& cache) {
  if (auto kept = cache.keep(); !kept) {
    base::log_warn(kPackagesCommandsTarget, "the new repository's cache is left to the next fetch: {}",
                   kept.error().describe());
  }
}

CommandResult environment_add_repository(CommandContext& context) {
  auto url = brumo_vpm::url::Url::parse(context.args.string("url"));
  if (!url) return Json::string(to_string(AddRepositoryResult::BadUrl));
  auto io = io_of(context);
  // Looked up before the settings are opened for change. Were it missing, the call would be
  // rejected here and not after the save, when the repository would already have been added.
  auto& packages = context.state<state::PackagesState>("packages");
  auto settings = context.state<state::SettingsState>("settings").load_mut(*io);
  if (!settings) return std::unexpected(CommandError::from_error(settings.error()));
  auto added = brumo_vpm::environment::add_remote_repo(
      settings->settings(), *url, std::nullopt, header_map(context.args.pairs("headers")), *io, *http_of(context));
  // add_remote_repo has so far changed only the settings held in memory, so leaving here leaves
  // the settings file without the new repository.
  if (!added) return std::unexpected(error_text(added.error().message()));
  if (auto saved = std::move(*settings).save(); !saved) {
    return std::unexpected(CommandError::from_error(saved.error()));
  }
  // Comes after the save, so a save that fails does not leave a finished cache file for a
  // repository the settings do not list. A failure to keep the cache is logged and the call still
  // succeeds.
  keep_repository_cache(*added);
  packages.clear_cache();
  return Json::string(to_string(AddRepositoryResult::Success));
}

// ---- Removing and reordering repositories ---------------------------------

// The settings file is shared with other programs and may name a cache file
// anywhere; only a regular file inside our own "Repos" folder is ours to
// delete.
void delete_repository_cache(const DefaultEnvironmentIo& io, const fs::path& local_path) {
  std::error_code ec;
  // Resolved through symbolic links, because the target's folder is resolved the same way below
  // and the two are compared by their components. If the folder cannot be resolved there is
  // nothing to compare with, and the file is left alone.
  const fs::path repos = fs::weakly_canonical(io.root() / "Repos", ec);
  if (ec) return;
  // An absolute `local_path` replaces the root in this join instead of extending it, which is how
  // an entry can name a file anywhere. The checks below are therefore made on the joined path.
  const fs::path joined = io.root() / local_path;
  // Only the parent is resolved; the file name is put back as written. A symbolic link in the last
  // place thus stays visible as a link to symlink_status below, instead of being replaced by the
  // file it points to.
  const fs::path target = fs::weakly_canonical(joined.parent_path(), ec) / joined.filename();
  bool inside = false;
  if (!ec && !joined.filename().empty()) {
    // The target is inside when every component of the "Repos" path is matched and something
    // follows. With the root /h, "Repos/a.json" matches /h/Repos to its end, whereas
    // "Repos/../settings.json" resolves to /h/settings.json and stops at the last component.
    // Comparing components rather than text also keeps a sibling such as /h/Repos2 out.
    auto [end, _] = std::mismatch(repos.begin(), repos.end(), target.begin(), target.end());
    inside = end == repos.end() && target != repos;
  }
  auto status = fs::symlink_status(target, ec);
  if (ec) return;  // missing: nothing to delete
  // Links and folders fail the regular-file test even inside "Repos", so they are logged and left
  // in place. Both paths are escaped because their text comes from the settings file.
  if (!inside || !fs::is_regular_file(status)) {
    base::log_warn(kPackagesCommandsTarget, "not removing repository cache outside {}: {}",
                   base::escaped(repos.string()), base::escaped(joined.string()));
    return;
  }
  // The error is not looked at: a cache file that cannot be deleted does not stop the repository
  // from being removed from the settings.
  fs::remove(target, ec);
}

CommandResult environment_remove_repository(CommandContext& context) {
  auto io = io_of(context);
  auto& packages = context.state<state::PackagesState>("packages");
  auto settings = context.state<state::SettingsState>("settings").load_mut(*io);
  if (!settings) return std::unexpected(CommandError::from_error(settings.error()));
  auto& repos = settings->settings().vpm.user_repos;
  const auto index = context.args.u64("index");
  // The front end chose the index from a list it read earlier, and the settings file may have
  // changed since. The id must still match, or a different repository would be removed.
  if (auto checked = check_user_repository_index(repos, index, context.args.string("expectedId")); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  // Hands back the removed entry, whose `local_path` is needed to find the cache file once the
  // settings no longer list it.
  auto removed = brumo_vpm::environment::remove_user_repo(settings->settings().vpm, index);
  if (removed) delete_repository_cache(*io, removed->local_path);
  if (auto saved = std::move(*settings).save(); !saved) {
    return std::unexpected(CommandError::from_error(saved.error()));
  }
  packages.clear_cache();
  return Json::null();
}

CommandResult environment_reorder_repositories(CommandContext& context) {
  auto io = io_of(context);
  auto& packages = context.state<state::PackagesState>("packages");
  auto settings = context.state<state::SettingsState>("settings").load_mut(*io);
  if (!settings) return std::unexpected(CommandError::from_error(settings.error()));
  const auto& refs = context.args.repository_refs("repos");
  base::log_debug(kPackagesCommandsTarget, "reorder user repositories: {} entries", refs.size());
  std::vector<std::size_t> indices;
  // Every reference is checked before anything moves, because each index means a position in the
  // list as loaded. References to c at 2 and a at 0 give the indices {2, 0}, in the order the
  // front end asked for. One stale reference refuses the whole reorder.
  for (const auto& ref : refs) {
    auto checked = check_user_repository_index(settings->settings().vpm.user_repos, ref.index, ref.id);
    if (!checked) return std::unexpected(std::move(checked.error()));
    indices.push_back(ref.index);
  }
  brumo_vpm::environment::reorder_user_repos(settings->settings().vpm, indices);
  if (auto saved = std::move(*settings).save(); !saved) {
    return std::unexpected(CommandError::from_error(saved.error()));
  }
  packages.clear_cache();
  return Json::null();
}

// ---- Exporting and importing repository lists -----------------------------

// A repository list is a line for each repository; a file far larger than
// any list is refused before it is read.
constexpr std::uint64_t kMaxRepositoryListSize = 16 * 1024 * 1024;

CommandResult environment_export_repositories(CommandContext& context) {
  // The dialog comes first, so the settings are read after the user has chosen and the export
  // holds what they contain at that moment. Closing the dialog without a choice answers null, the
  // same as a finished export.
  auto chosen = platform::dialogs()->save_file(
      {.file_name = "repositories.txt", .filters = {platform::FileFilter{"Text", {"*.txt"}}}});
  if (!chosen) return Json::null();
  auto io = io_of(context);
  auto settings = context.state<state::SettingsState>("settings").load(*io);
  if (!settings) return std::unexpected(CommandError::from_error(settings.error()));
  const std::string text = (*settings)->settings.export_repositories();
  // Replaced whole, never left half written; the lines may carry request
  // headers with tokens, so a new file is the owner's alone.
  if (auto written = io->write_atomic(*chosen, text, base::FileSecrecy::Secret); !written) {
    return std::unexpected(CommandError::from_error(written.error()));
  }
  return Json::null();
}

CommandResult environment_import_repository_pick(CommandContext&) {
  auto chosen = platform::dialogs()->pick_file({});
  if (!chosen) return Json{to_json(ImportRepositoryPickResult{ImportRepositoryPickResult::NoFilePicked{}})};
  auto text = base::read_regular_file(*chosen, kMaxRepositoryListSize);
  if (!text) return std::unexpected(CommandError::from_error(text.error()));
  // The text goes back to the front end inside JSON, which has to be UTF-8, so a file in another
  // encoding is refused before it is parsed.
  if (!base::unicode::is_valid_utf8(*text)) {
    return std::unexpected(
        CommandError::from_error(base::IoError(base::IoErrorKind::InvalidData, "stream did not contain valid UTF-8")));
  }
  // Lines that cannot be read do not fail the call; they are returned next to the repositories
  // that were found. Nothing is added at this point: the descriptors have the form that the two
  // import commands below take as their `repositories` argument.
  auto parsed = brumo_vpm::repositories_file::parse(*text);
  ImportRepositoryPickResult::ParsedRepositories result;
  for (auto& entry : parsed.repositories) {
    StringPairs headers;
    for (const auto& [name, value] : entry.headers) headers.emplace_back(name, value);
    result.repositories.push_back(UiRepositoryDescriptor{std::move(entry.url), std::move(headers)});
  }
  result.unparsable_lines = std::move(parsed.unparsable_lines);
  return Json{to_json(ImportRepositoryPickResult{std::move(result)})};
}

CommandResult environment_import_add_repositories(CommandContext& context) {
  auto io = io_of(context);
  auto client = http_of(context);
  auto& packages = context.state<state::PackagesState>("packages");
  auto settings = context.state<state::SettingsState>("settings").load_mut(*io);
  if (!settings) return std::unexpected(CommandError::from_error(settings.error()));
  // All or nothing: the settings are saved once, after the last one, and
  // the caches take their names after that.
  std::vector<brumo_vpm::environment::NewRepositoryCache> caches;
  // Each addition works on the same settings object, so it sees the repositories added before it
  // in this list.
  for (const auto& descriptor : context.args.repository_descriptors("repositories")) {
    auto added = brumo_vpm::environment::add_remote_repo(settings->settings(), descriptor.url, std::nullopt,
                                                         header_map(descriptor.headers), *io, *client);
    // Gives up the whole import: the settings are not saved, and the caches collected so far go
    // out of scope without keep() having been called.
    if (!added) return std::unexpected(error_text(added.error().message()));
    caches.push_back(std::move(*added));
  }
  if (auto saved = std::move(*settings).save(); !saved) {
    return std::unexpected(CommandError::from_error(saved.error()));
  }
  // One cache that cannot be kept is logged and the loop goes on, because by now every repository
  // of the list is in the saved settings.
  for (auto& cache : caches) keep_repository_cache(cache);
  packages.clear_cache();
  return Json::null();
}

// Downloads at once are bounded like the repository refresh's.
constexpr std::size_t kMaxImportDownloads = 16;

CommandResult environment_import_download_repositories(CommandContext& context) {
  auto io = io_of(context);
  auto client = http_of(context);
  auto& settings_state = context.state<state::SettingsState>("settings");
  // A copy of the list that the step below then owns. Together with the shared `io` and `client`
  // it gives the step its own hold on what it uses; `settings_state` is a plain reference and
  // relies on the state object staying registered.
  auto repositories = context.args.repository_descriptors("repositories");
  return async_command::run(
      context, async_command::Step::next([io, client, &settings_state, repositories = std::move(repositories)](
                                             async_command::Context& stream) mutable -> CommandResult {
        auto settings = settings_state.load(*io);
        if (!settings) return std::unexpected(CommandError::from_error(settings.error()));
        // Holds its own strings, so the settings snapshot can be let go on the next line instead
        // of being kept for as long as the downloads take.
        auto known = KnownRepositories::of((*settings)->settings);
        settings->reset();
        base::log_info(kPackagesCommandsTarget, "downloading {} repositories", repositories.size());
        // Counted and sent under one lock: two downloads finishing together
        // must not send their counts in the wrong order.
        std::mutex progress;
        std::uint64_t finished = 0;
        // The body uses `known`, `progress` and `finished` by reference, so they have to outlive
        // every download. `known` is read by several downloads at once without a lock; this holds
        // because nothing is added to it until fan_out has returned.
        auto results = base::tasks::fan_out(
            base::tasks::shared_pool(), repositories.size(),
            base::tasks::FanOutOptions{.max_in_flight = kMaxImportDownloads, .stop = stream.stop_token()},
            [&](std::size_t index) {
              const auto& repository = repositories[index];
              auto result = download_repository_info(
                  repository.url, brumo_vpm::repository::to_header_list(repository.headers), known, *client);
              // Credentials in the URL stay out of the log.
              base::log_info(kPackagesCommandsTarget, "downloaded repository: {}",
                             base::escaped(repository.url.href_without_credentials()));
              {
                std::lock_guard lock(progress);
                (void)stream.emit_progress(std::to_string(++finished));
              }
              return result;
            });
        // Concerns the run as a whole. A single repository that could not be downloaded is not an
        // error here but a DownloadError among the results.
        if (!results) return std::unexpected(CommandError::from_error(results.error()));
        // The list against itself: the first of an id stays.
        for (auto& result : *results) {
          // Duplicates and failed downloads pass through unchanged; only successes can clash with
          // one another. If two URLs of the list lead to the same id, neither was known while
          // downloading and both succeed. This loop keeps the first by list order, not by which
          // finished first, and marks the second as a duplicate carrying the first one's display
          // name.
          auto* success = std::get_if<UiRemoteRepositoryInfo>(&result.result);
          if (!success) continue;
          if (const auto* name = known.find_id(success->id)) {
            base::log_info(kPackagesCommandsTarget, "duplicated repository in list: {}",
                           base::escaped(base::redact_url(success->url)));
            // Replaces the value `success` points into, so anything needed from it, such as the
            // URL for the log line above, has to be read before this.
            result.result = DownloadRepositoryResult::Duplicated{DuplicatedReason::IDDuplicated, *name};
          } else {
            // Appended directly, without put(), since find_id has just shown that the id is not in
            // the list.
            known.ids.emplace_back(success->id, success->display_name);
          }
        }
        Writer w(brumo_vpm::json::Layout::Compact);
        w.begin_array();
        // The answer is an array of pairs, descriptor then result, in the order of the request.
        // The pairing relies on results[i] belonging to repositories[i], whichever download
        // finished first.
        for (std::size_t i = 0; i < repositories.size(); ++i) {
          w.begin_array();
          write_repository_descriptor(w, repositories[i]);
          (*results)[i].write(w);
          w.end_array();
        }
        w.end_array();
        return Json{w.take()};
      }));
}

// ---- User packages --------------------------------------------------------

// Paths compare component by component, so "." parts, doubled separators and
// a trailing separator do not make two folders differ (on Linux "\\" is a
// name character like any other).
bool same_folder(const fs::path& a, const fs::path& b) {
  return base::paths::lexically_folder(a) == base::paths::lexically_folder(b);
}

CommandResult environment_get_user_packages(CommandContext& context) {
  auto io = io_of(context);
  auto settings = context.state<state::SettingsState>("settings").load(*io);
  if (!settings) return std::unexpected(CommandError::from_error(settings.error()));
  auto collection = brumo_vpm::environment::UserPackageCollection::load((*settings)->settings, *io);
  std::vector<UiUserPackage> records;
  for (const auto& entry : collection.entries()) {
    // An entry for which no record can be made is left out of the list; the call still succeeds.
    if (auto record = ui_user_package(entry.folder, entry.manifest)) records.push_back(std::move(*record));
  }
  return Json{to_json(records)};
}

// The whole selection is added or none of it: a folder already listed (by
// an earlier choice of the same selection, too) or one without a readable
// manifest refuses it all.
CommandResult environment_add_user_package_with_picker(CommandContext& context) {
  const auto chosen = platform::dialogs()->pick_folders({});
  if (chosen.empty()) return Json::string(to_string(AddWithPickerResult::NoFolderSelected));
  for (const auto& folder : chosen) {
    // On Linux a folder name may be any bytes, while the settings are JSON and need UTF-8. The
    // whole selection is checked before the settings are opened, and one such name refuses it all.
    if (!base::unicode::is_valid_utf8(folder.native())) {
      return Json::string(to_string(AddWithPickerResult::InvalidSelection));
    }
  }
  auto io = io_of(context);
  auto& packages = context.state<state::PackagesState>("packages");
  auto settings = context.state<state::SettingsState>("settings").load_mut(*io);
  if (!settings) return std::unexpected(CommandError::from_error(settings.error()));
  auto& vpm = settings->settings().vpm;
  for (const auto& folder : chosen) {
    // Tested against the live list, which already holds the folders added by earlier rounds of
    // this loop. Choosing the same folder twice in one selection is thereby reported as
    // AlreadyAdded, and returning without a save discards the first one too.
    const auto listed = [&](const fs::path& other) { return same_folder(other, folder); };
    if (std::ranges::any_of(vpm.user_package_folders, listed)) {
      return Json::string(to_string(AddWithPickerResult::AlreadyAdded));
    }
    auto manifest = brumo_vpm::utils::try_load_json(*io, folder / "package.json", [](brumo_vpm::json::Reader& r) {
      return brumo_vpm::records::LooseManifest::read(r);
    });
    // Reading can end in an error or in an empty value; either way there is no manifest and the
    // selection is refused.
    if (!manifest || !*manifest) return Json::string(to_string(AddWithPickerResult::InvalidSelection));
    brumo_vpm::environment::add_user_package_folder(vpm, folder);
  }
  if (auto saved = std::move(*settings).save(); !saved) {
    return std::unexpected(CommandError::from_error(saved.error()));
  }
  packages.clear_cache();
  return Json::string(to_string(AddWithPickerResult::Successful));
}

CommandResult environment_remove_user_packages(CommandContext& context) {
  auto io = io_of(context);
  auto& packages = context.state<state::PackagesState>("packages");
  auto settings = context.state<state::SettingsState>("settings").load_mut(*io);
  if (!settings) return std::unexpected(CommandError::from_error(settings.error()));
  const fs::path path(context.args.string("path"));
  // Removes every entry that means the same folder, however each is spelled, and touches only the
  // list, not the folder on disk. If none matches, the settings are saved unchanged and the call
  // still answers null.
  std::erase_if(settings->settings().vpm.user_package_folders,
                [&](const fs::path& folder) { return same_folder(folder, path); });
  if (auto saved = std::move(*settings).save(); !saved) {
    return std::unexpected(CommandError::from_error(saved.error()));
  }
  packages.clear_cache();
  return Json::null();
}

}  // namespace

// The hub is held by reference, so it must outlive the FrontEnd built here; the handlers pass the
// dispatcher's own hub. What emit() returns is dropped, so an event that does not get through does
// not fail a package load.
state::FrontEnd packages_front_end(EventHub& hub) {
  return state::FrontEnd{[&hub](std::string_view event, std::string_view payload) { (void)hub.emit(event, payload); },
                         [](const state::LoadedPackages& entry) { return collect_packages_for_frontend(entry); }};
}

// Builds the package list as one compact JSON array, in the order of `entry.packages`. A
// collection with no packages gives "[]".
std::string collect_packages_for_frontend(const state::LoadedPackages& entry) {
  Writer w(brumo_vpm::json::Layout::Compact);
  w.begin_array();
  for (const auto& package : entry.packages) ui_package(package).write(w);
  w.end_array();
  return w.take();
}

// Gives at most one record for each package name: the version the selector picks. A package none
// of whose versions the selector accepts is left out.
std::vector<UiBasePackageInfo> collect_repository_latest_packages(const brumo_vpm::repository::RemoteRepository& repo) {
  const auto selector = brumo_vpm::unity_project::VersionSelector::latest(true);
  std::vector<UiBasePackageInfo> out;
  for (const auto& [name, package] : repo.packages()) {
    if (const auto* manifest = brumo_vpm::unity_project::select_package_version(package.versions, selector)) {
      out.push_back(ui_base_package_info(*manifest));
    }
  }
  return out;
}

namespace {

// Sets a key in a list used as a small map. An existing key keeps its place and takes the new
// name, so the last writer decides the name and each key put through here occurs once.
void put(std::vector<std::pair<std::string, std::string>>& map, std::string key, std::string name) {
  for (auto& [k, v] : map) {
    if (k == key) {
      v = std::move(name);
      return;
    }
  }
  map.emplace_back(std::move(key), std::move(name));
}

// Returns a pointer into the list itself, or null if the key is absent. Adding to the list can
// move its elements, so the pointer must be used before the next addition.
const std::string* lookup(const std::vector<std::pair<std::string, std::string>>& map, std::string_view key) {
  for (const auto& [k, v] : map) {
    if (k == key) return &v;
  }
  return nullptr;
}

}  // namespace

// Collects, by id and by URL, the repositories that would count as duplicates, each with the name
// to show. The predefined ones are put in after the user's, so on a shared id or URL their name
// replaces the user's. A predefined repository the settings ignore is not entered, and adding it
// by hand is then not reported as a duplicate on its account.
KnownRepositories KnownRepositories::of(const Settings& settings) {
  using namespace brumo_vpm::repository;
  KnownRepositories known;
  for (const auto& repo : settings.vpm.user_repos) {
    // Only an id written in the settings counts here. An entry without one is recognised by its
    // URL, in the second half of this function.
    if (repo.id) put(known.ids, *repo.id, display_name_of(repo.name, *repo.id));
  }
  if (!settings.brumo.ignore_curated_repository) {
    put(known.ids, std::string(kCuratedRepositoryId), std::string(kCuratedRepositoryId));
  }
  if (!settings.brumo.ignore_official_repository) {
    put(known.ids, std::string(kOfficialRepositoryId), std::string(kOfficialRepositoryId));
  }
  for (const auto& repo : settings.vpm.user_repos) {
    if (!repo.url) continue;
    // Dereferenced without a check because entries without a URL were skipped just above, and a
    // URL is enough to give an identity.
    put(known.urls, repo.url->href(), display_name_of(repo.name, *identity_of(repo.id, repo.url)));
  }
  if (!settings.brumo.ignore_curated_repository) {
    put(known.urls, settings.predefined_repositories.curated.href(), std::string(kCuratedRepositoryId));
  }
  if (!settings.brumo.ignore_official_repository) {
    put(known.urls, settings.predefined_repositories.official.href(), std::string(kOfficialRepositoryId));
  }
  return known;
}

const std::string* KnownRepositories::find_id(std::string_view id) const { return lookup(ids, id); }
const std::string* KnownRepositories::find_url(std::string_view url) const { return lookup(urls, url); }

// Confirms that an index from the front end still means the repository the user saw. Suppose the
// page listed a, b, c and another program has since removed a: a request for index 1 expecting b
// now finds c and is refused, and a request for index 2 is out of range. Both messages ask for a
// refresh, as the page's list is out of date.
std::expected<void, CommandError> check_user_repository_index(std::span<const UserRepoSetting> repos, std::size_t index,
                                                              std::string_view expected) {
  if (index >= repos.size()) {
    return std::unexpected(CommandError::unrecoverable(
        fmt::format("Repository index {} out of range (expected id {}). settings.json was likely modified "
                    "externally; please refresh.",
                    index, expected)));
  }
  const auto& repo = repos[index];
  const auto found = brumo_vpm::repository::identity_of(repo.id, repo.url);
  // An entry that has no identity at all is refused as well, whatever id was expected; the message
  // then shows the absent value in place of a quoted id.
  if (found && *found == expected) return {};
  namespace debug_text = brumo_vpm::records::debug_text;
  return std::unexpected(CommandError::unrecoverable(fmt::format(
      "Repository at index {} changed (expected id {}, found {}). settings.json was likely modified externally; "
      "please refresh.",
      index, expected, debug_text::option(found, [](const std::string& id) { return debug_text::quoted(id); }))));
}

// Each name must match a row of the command table exactly, and that row must not be answered
// inline; otherwise register_handler throws std::invalid_argument. A row whose handler is not
// registered still exists as a command, but its calls are answered with "command not available
// yet".
void register_environment_packages(Dispatcher& dispatcher) {
  dispatcher.register_handler("environment_packages", &environment_packages);
  dispatcher.register_handler("environment_refetch_packages", &environment_refetch_packages);
  dispatcher.register_handler("environment_clear_package_cache", &environment_clear_package_cache);
  dispatcher.register_handler("environment_repositories_info", &environment_repositories_info);
  dispatcher.register_handler("environment_download_repository", &environment_download_repository);
  dispatcher.register_handler("environment_add_repository", &environment_add_repository);
  dispatcher.register_handler("environment_remove_repository", &environment_remove_repository);
  dispatcher.register_handler("environment_reorder_repositories", &environment_reorder_repositories);
  dispatcher.register_handler("environment_get_user_packages", &environment_get_user_packages);
  dispatcher.register_handler("environment_remove_user_packages", &environment_remove_user_packages);
  dispatcher.register_handler("environment_add_user_package_with_picker", &environment_add_user_package_with_picker);
  dispatcher.register_handler("environment_export_repositories", &environment_export_repositories);
  dispatcher.register_handler("environment_import_repository_pick", &environment_import_repository_pick);
  dispatcher.register_handler("environment_import_add_repositories", &environment_import_add_repositories);
  dispatcher.register_handler("environment_import_download_repositories", &environment_import_download_repositories);
}

}  // namespace quelb::commands
