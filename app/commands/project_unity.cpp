#include "app/commands/project_unity.hpp"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/commands/async_command.hpp"
#include "app/commands/dispatcher.hpp"
#include "app/commands/environment_projects.hpp"
#include "app/commands/helpers.hpp"
#include "app/commands/project_unity_output.hpp"
#include "app/commands/records_projects.hpp"
#include "app/state/config.hpp"
#include "app/state/held_changes.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/process.hpp"
#include "base/unicode.hpp"
#include "core/diz_db/connection.hpp"
#include "core/diz_db/projects.hpp"
#include "core/io/environment_io.hpp"
#include "core/unity_project/unity_project.hpp"

namespace quelb::commands {

namespace {

using brumo_vpm::diz_db::DizDatabaseConnection;
using brumo_vpm::io::DefaultEnvironmentIo;

Json string_list(const std::vector<std::string>& items) {
  boost::json::array array;
  for (const auto& item : items) array.emplace_back(item);
  return Json::from(boost::json::value(std::move(array)));
}

// Reads one setting of the project's record; null when the project is not
// stored or has none.
template <class Read>
CommandResult get_setting(CommandContext& context, Read read) {
  auto connection = DizDatabaseConnection::connect(context.state<DefaultEnvironmentIo>("io"));
  if (!connection) return std::unexpected(CommandError::from_error(connection.error()));
  auto project = brumo_vpm::diz_db::get_project(*connection, context.args.string("projectPath"));
  if (!project) return std::unexpected(CommandError::from_error(project.error()));
  if (!*project) return Json::null();
  return read(**project);
}

// Changes one setting of the project's record and saves; false, and nothing
// written, when the project is not stored.
template <class Change>
CommandResult set_setting(CommandContext& context, Change change) {
  auto& io = context.state<DefaultEnvironmentIo>("io");
  auto connection = DizDatabaseConnection::connect(io);
  if (!connection) return std::unexpected(CommandError::from_error(connection.error()));
  auto project = brumo_vpm::diz_db::get_project(*connection, context.args.string("projectPath"));
  if (!project) return std::unexpected(CommandError::from_error(project.error()));
  if (!*project) return Json::boolean(false);
  change(**project);
  if (auto updated = brumo_vpm::diz_db::update_project(*connection, **project); !updated) {
    return std::unexpected(CommandError::from_error(updated.error()));
  }
  if (auto saved = connection->save(io); !saved) return std::unexpected(CommandError::from_error(saved.error()));
  return Json::boolean(true);
}

CommandResult get_unity_path(CommandContext& context) {
  return get_setting(context, [](const brumo_vpm::diz_db::ProjectRecord& record) {
    auto path = record.unity_path();
    return path ? Json::string(*path) : Json::null();
  });
}

CommandResult set_unity_path(CommandContext& context) {
  auto path = context.args.optional_string("unityPath");
  return set_setting(context, [&path](brumo_vpm::diz_db::ProjectRecord& record) {
    if (path) {
      record.set_unity_path(*path);
    } else {
      record.clear_unity_path();
    }
  });
}

CommandResult get_custom_unity_args(CommandContext& context) {
  return get_setting(context, [](const brumo_vpm::diz_db::ProjectRecord& record) {
    auto args = record.custom_unity_args();
    return args ? string_list(*args) : Json::null();
  });
}

CommandResult set_custom_unity_args(CommandContext& context) {
  auto args = context.args.optional_strings("args");
  return set_setting(context, [&args](brumo_vpm::diz_db::ProjectRecord& record) {
    if (args) {
      record.set_custom_unity_args(*args);
    } else {
      record.clear_custom_unity_args();
    }
  });
}

// Started directly, never through a shell, with nothing on its standard input
// and in a session of its own; a background thread reaps it whenever it ends.
void launch_unity_detached(const std::string& project_path, const std::string& unity_path,
                           const std::optional<std::vector<std::string>>& args) {
  std::vector<std::string> argv = {"-projectPath", project_path};
  if (args) argv.insert(argv.end(), args->begin(), args->end());
  auto child = base::process::spawn(base::paths::from_utf8(unity_path), argv);
  if (!child) {
    base::log_error(kProjectCommandsTarget, "Launching Unity: {}", child.error().describe());
    return;
  }
  base::process::reap_in_background(child->pid, [](base::IoResult<base::process::ExitStatus> status) {
    if (!status) {
      base::log_error(kProjectCommandsTarget, "Launching Unity: {}", status.error().describe());
    } else if (!status->success()) {
      base::log_error(kProjectCommandsTarget, "Launching Unity: Unity exited with status: {}",
                      base::process::describe(*status));
    }
  });
}

CommandResult open_unity(CommandContext& context) {
  const std::string project_path = context.args.string("projectPath");
  const std::string unity_path = context.args.string("unityPath");
  if (is_unity_running_on_project(project_path)) return Json::boolean(false);

  std::optional<std::vector<std::string>> args;
  {
    auto& io = context.state<DefaultEnvironmentIo>("io");
    auto connection = DizDatabaseConnection::connect(io);
    if (!connection) return std::unexpected(CommandError::from_error(connection.error()));
    auto project = brumo_vpm::diz_db::get_project(*connection, project_path);
    if (!project) return std::unexpected(CommandError::from_error(project.error()));
    if (*project) args = (*project)->custom_unity_args();
    if (auto touched = brumo_vpm::diz_db::update_project_last_modified(*connection, project_path); !touched) {
      return std::unexpected(CommandError::from_error(touched.error()));
    }
    if (auto saved = connection->save(io); !saved) return std::unexpected(CommandError::from_error(saved.error()));
  }
  if (!args) args = context.state<state::GuiConfigState>("config").get()->config.default_unity_arguments;
  launch_unity_detached(project_path, unity_path, args);
  return Json::boolean(true);
}

// One of the editor's two outputs. Every line is logged at Debug and handed
// to `send`; a line that is not UTF-8 is passed on with U+FFFD in place of
// the bad bytes, and reading goes on: stopping would leave the pipe full and
// the editor stuck mid-migration.
class OutputReader {
 public:
  using Send = std::function<void(const std::string& text)>;
  OutputReader(base::UniqueFd fd, Send send)
      : fd_(std::move(fd)), lines_([send = std::move(send)](std::string_view line) {
          if (base::log_enabled(base::LogLevel::Debug, kUnityOutputTarget)) {
            base::log_debug(kUnityOutputTarget, "{}", base::unicode::utf8_lossy(line));
          }
          send(unity_output_progress_text(line));
        }) {}

  bool open() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }

  // Reads what is there (the fd is polled as ready); at the end of the stream
  // or on an error the last line goes out and the fd is closed.
  void read_once() {
    std::array<char, 8192> buffer;
    ssize_t got = ::read(fd_.get(), buffer.data(), buffer.size());
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (got < 0) {
      base::log_error(kProjectCommandsTarget, "error reading unity output: {}",
                      base::IoError::last_os_error("reading").describe());
    }
    if (got <= 0) {
      lines_.finish();
      fd_.reset();
      return;
    }
    lines_.feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
  }

 private:
  base::UniqueFd fd_;
  UnityOutputLines lines_;
};

// Reads both outputs until they end or `keep_going` says to stop.
void pump(std::array<OutputReader, 2>& readers, const std::function<bool()>& keep_going) {
  while ((readers[0].open() || readers[1].open()) && keep_going()) {
    std::array<pollfd, 2> polled{};
    std::array<OutputReader*, 2> which{};
    nfds_t count = 0;
    for (auto& reader : readers) {
      if (!reader.open()) continue;
      which[count] = &reader;
      polled[count++] = pollfd{reader.fd(), POLLIN, 0};
    }
    int ready = ::poll(polled.data(), count, 100);
    if (ready <= 0) continue;
    for (nfds_t i = 0; i < count; ++i) {
      if (polled[i].revents != 0) which[i]->read_once();
    }
  }
}

// After the editor has exited, a helper it started may still hold its outputs
// open; what the editor itself printed is in the pipes by then.
constexpr std::chrono::seconds kDrainAfterExit{5};

CommandResult run_unity_for_migration(const std::string& project_path, const std::string& unity_path,
                                      const DefaultEnvironmentIo& io, EventHub& events,
                                      async_command::Context& stream) {
  const std::vector<std::string> args = {"-quit",        "-batchmode", "-ignorecompilererrors", "-logFile", "-",
                                         "-projectPath", project_path};
  auto child = base::process::spawn(base::paths::from_utf8(unity_path), args, base::process::ChildOutput::Pipe);
  if (!child) return std::unexpected(CommandError::from_error(child.error()));
  // Cleared when the call is cancelled: the readers then outlive the stream.
  auto target = std::make_shared<std::atomic<async_command::Context*>>(&stream);
  auto send = [target](const std::string& text) {
    async_command::Context* open = target->load();
    if (open == nullptr) return;
    if (auto sent = open->emit_progress(Json::string(text).text); !sent) {
      base::log_error(kProjectCommandsTarget, "error sending stdout: {}", sent.error());
    }
  };
  std::array<OutputReader, 2> readers{OutputReader(std::move(child->out), send),
                                      OutputReader(std::move(child->err), send)};

  std::optional<base::process::ExitStatus> status;
  std::optional<base::IoError> wait_error;
  std::chrono::steady_clock::time_point drain_until;
  pump(readers, [&] {
    if (stream.stopped()) return false;
    if (status || wait_error) return std::chrono::steady_clock::now() < drain_until;
    auto ended = base::process::try_wait(child->pid);
    if (!ended) {
      wait_error = ended.error();
    } else if (*ended) {
      status = **ended;
    } else {
      return true;
    }
    drain_until = std::chrono::steady_clock::now() + kDrainAfterExit;
    return true;
  });
  if (!status && !wait_error) {
    if (!stream.stopped()) {
      // Both outputs closed while the editor runs on: wait for its end.
      auto ended = base::process::wait(child->pid);
      if (ended) status = *ended;
      else wait_error = ended.error();
    } else {
      // Cancelled: the editor is left to finish its migration. Its outputs are
      // still read to their end, so it never blocks on a full pipe, and it is
      // reaped whenever it exits.
      target->store(nullptr);
      base::process::reap_in_background(child->pid);
      std::thread([readers = std::make_shared<std::array<OutputReader, 2>>(std::move(readers))] {
        pump(*readers, [] { return true; });
      }).detach();
      return Json::null();
    }
  }
  if (wait_error) return std::unexpected(CommandError::from_error(*wait_error));
  // The editor has written the project's new Unity version.
  project_list::record_project_information(io, project_path, project_list_events(events));
  CallUnityForMigrationResult result;
  if (!status->success()) result.non_zero_status = base::process::describe(*status);
  Writer w(brumo_vpm::json::Layout::Compact);
  result.write(w);
  return Json{w.take()};
}

// The package move to Unity 2022 held for this run (project_packages.cpp)
// is let go once the run ends, however it ends.
class FinishHeldChange {
 public:
  FinishHeldChange(std::shared_ptr<state::HeldChanges> held, std::filesystem::path project)
      : held_(std::move(held)), project_(std::move(project)) {}
  FinishHeldChange(const FinishHeldChange&) = delete;
  FinishHeldChange& operator=(const FinishHeldChange&) = delete;
  ~FinishHeldChange() {
    if (held_) held_->finish(project_);
  }

 private:
  std::shared_ptr<state::HeldChanges> held_;
  std::filesystem::path project_;
};

CommandResult call_unity_for_migration(CommandContext& context) {
  // Loaded only to refuse a folder that is not a Unity project.
  const std::string& project_path = context.args.string("projectPath");
  auto finish_held = std::make_shared<FinishHeldChange>(context.states.find<state::HeldChanges>(),
                                                        base::paths::from_utf8(project_path));
  auto project = load_project(project_path);
  if (!project) return async_command::run(context, std::unexpected(std::move(project.error())));
  auto io = context.states.find<DefaultEnvironmentIo>();
  if (!io) throw MissingState(context.missing_state_text("io"));
  return async_command::run(context,
                            async_command::Step::next([project_path, unity_path = context.args.string("unityPath"),
                                                       io = std::move(io), &events = context.events,
                                                       finish_held](async_command::Context& stream) -> CommandResult {
                              return run_unity_for_migration(project_path, unity_path, *io, events, stream);
                            }));
}

CommandResult is_unity_launching(CommandContext& context) {
  return Json::boolean(is_unity_running_on_project(context.args.string("projectPath")));
}

}  // namespace

bool is_unity_running_on_project(std::string_view project_path) {
  return brumo_vpm::unity_project::is_open_in_unity(
      brumo_vpm::io::ProjectFolderIo(base::paths::from_utf8(project_path)));
}

void register_project_unity(Dispatcher& dispatcher) {
  dispatcher.register_handler("project_get_unity_path", &get_unity_path);
  dispatcher.register_handler("project_set_unity_path", &set_unity_path);
  dispatcher.register_handler("project_get_custom_unity_args", &get_custom_unity_args);
  dispatcher.register_handler("project_set_custom_unity_args", &set_custom_unity_args);
  dispatcher.register_handler("project_open_unity", &open_unity);
  dispatcher.register_handler("project_is_unity_launching", &is_unity_launching);
  dispatcher.register_handler("project_call_unity_for_migration", &call_unity_for_migration);
}

}  // namespace quelb::commands
