#pragma once
// CommandError: the one record every failing command answers with. The front
// end shows an Unrecoverable message (already logged), translates a
// Localizable id with its arguments, or handles a Handleable body itself.
//
// Every constructor logs the failure once, at Error level under
// "QUELB::commands", so a handler never logs its own failure: it builds the
// error here, where it turns into the answer. Subsystems add their typed
// conversions next to these (a missing-dependencies failure goes through
// missing_dependencies, everything else through from_error).

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/io_error.hpp"

namespace quelb::commands {

inline constexpr std::string_view kLogTarget = "QUELB::commands";

class CommandError {
 public:
  enum class Kind { Unrecoverable, Localizable, Handleable };
  // Pairs in order: [package name, printed version range].
  using Dependencies = std::vector<std::pair<std::string, std::string>>;
  // Unordered as far as the front end goes; written in this order.
  using LocalizableArgs = std::vector<std::pair<std::string, std::string>>;
  // A text the front end takes from its translations under `id`.
  struct Localized {
    std::string id;
    LocalizableArgs args;
  };

  // Logs `message` and answers it.
  static CommandError unrecoverable(std::string message);
  // The error's text followed by each cause's text that the message built so
  // far does not already contain, joined by ": ". `chain` is the error's own
  // display text first, then its causes, outermost first.
  static CommandError from_error(std::span<const std::string_view> chain);
  static CommandError from_error(const base::IoError& error);
  // Logged with the toast turned off: the front end shows its own dialog.
  // `reasons` say why each dependency was not found, in its order; one not
  // given (or null) is not known.
  static CommandError missing_dependencies(std::string message, Dependencies dependencies,
                                           std::vector<std::optional<Localized>> reasons = {});
  // Not logged here: the operation that gives it logs its own line.
  static CommandError localizable(std::string id, LocalizableArgs args);
  // Logs `message` (in English, for the log) with the toast turned off, and
  // answers Localizable: the front end shows the translation of `id`.
  static CommandError localized_failure(std::string message, std::string id, LocalizableArgs args);
  // The answer of an operation stopped by the front end's cancel, which has
  // been told already and takes no answer. Logged at Info: at Error the
  // front end would show the cancel the user asked for as a failure.
  static CommandError cancelled();
  // A failed update check or download: logs "updater error: {message}" with
  // the toast turned off, then answers Unrecoverable "failed to load the
  // latest release" (logged as well), so the user sees only that.
  static CommandError from_updater_error(std::string_view message);

  Kind kind() const { return kind_; }
  // Unrecoverable and Handleable.
  const std::string& message() const { return message_; }
  // Localizable.
  const std::string& id() const { return message_; }
  const LocalizableArgs& args() const { return args_; }
  // Handleable.
  const Dependencies& dependencies() const { return dependencies_; }
  const std::vector<std::optional<Localized>>& reasons() const { return reasons_; }

  // Compact JSON: {"type":"Unrecoverable","message":…},
  // {"type":"Localizable","id":…,"args":{…}}, or
  // {"type":"Handleable","message":…,"body":{"type":"MissingDependencies","dependencies":[[name,range],…],
  //  "reasons":[{"id":…,"args":{…}} or null,…]}}.
  std::string to_json() const;

 private:
  explicit CommandError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::string message_;
  LocalizableArgs args_;
  Dependencies dependencies_;
  std::vector<std::optional<Localized>> reasons_;
};

// Creates `folder` and its missing parents. A failure is answered through
// folder_not_created.
std::expected<void, CommandError> create_dir_with_localized_error(const std::filesystem::path& folder);
// Creating `folder` failed with `error`: logged, and answered as Localizable:
// "general:error:failed to create dir missing drive" when the top-most
// ancestor of the path cannot be read (a drive that is not there), else
// "general:error:failed to create dir" with the OS text in `err`.
CommandError folder_not_created(const std::filesystem::path& folder, std::error_code error);

}  // namespace quelb::commands
