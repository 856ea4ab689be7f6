/*
 * Builds the error answers of commands, logs them where the kind calls for it, and turns them into
 * JSON. The static constructors log first and then fill only the fields their kind uses; to_json
 * later picks the fields by that kind. Error chains are flattened to one text and end in
 * unrecoverable, while folder failures end in localizable after logging on their own.
 */
#include "app/commands/command_error.hpp"

#include <fmt/format.h>

#include <system_error>

#include "base/log.hpp"
#include "core/json/writer.hpp"

namespace quelb::commands {

namespace {

// Takes the text by value: a caller that still needs it passes a copy, one that is done with it
// moves it in.
void log_failure(std::string message, base::Toast toast) {
  base::log(base::LogLevel::Error, kLogTarget, std::move(message), toast);
}

// "id":…,"args":{…} of a message the front end translates.
void write_localized(brumo_vpm::json::Writer& w, std::string_view id, const CommandError::LocalizableArgs& args) {
  // Writes members only, so the caller must already have opened an object. That lets to_json use
  // it both for the top level and for each reason.
  w.key("id");
  w.string(id);
  w.key("args");
  w.begin_object();
  for (const auto& [key, value] : args) {
    w.key(key);
    w.string(value);
  }
  w.end_object();
}

}  // namespace

CommandError CommandError::unrecoverable(std::string message) {
  // Logging has to come before the move below, which leaves `message` without a dependable value.
  log_failure(message, base::Toast::ByLevel);
  CommandError error(Kind::Unrecoverable);
  error.message_ = std::move(message);
  return error;
}

CommandError CommandError::cancelled() {
  // Logs directly because going through unrecoverable would record the cancel at Error level. The
  // answer still has the Unrecoverable kind, so kind() alone does not tell a cancel apart.
  base::log(base::LogLevel::Info, kLogTarget, "operation cancelled", base::Toast::No);
  CommandError error(Kind::Unrecoverable);
  error.message_ = "operation cancelled";
  return error;
}

CommandError CommandError::from_error(std::span<const std::string_view> chain) {
  // For the chain "open a.json: denied", "denied", "code 5" the second text is already contained
  // and is skipped, giving "open a.json: denied: code 5". An empty chain gives an empty message.
  std::string message;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    if (i == 0) {
      message = chain[0];
    } else if (message.find(chain[i]) == std::string::npos) {
      // An empty text is always "found", so it is never appended.
      message += ": ";
      message += chain[i];
    }
  }
  return unrecoverable(std::move(message));
}

CommandError CommandError::from_error(const base::IoError& error) {
  std::vector<std::string_view> chain;
  for (const base::IoError* e = &error; e != nullptr; e = e->inner()) chain.push_back(e->message());
  return from_error(chain);
}

CommandError CommandError::missing_dependencies(std::string message, Dependencies dependencies,
                                                std::vector<std::optional<Localized>> reasons) {
  log_failure(message, base::Toast::No);
  CommandError error(Kind::Handleable);
  error.message_ = std::move(message);
  // One reason a dependency, none known for those not given.
  reasons.resize(dependencies.size());
  // Moved only after the resize above has read its size. With three dependencies and one reason,
  // the last two reasons become empty; surplus reasons are cut off.
  error.dependencies_ = std::move(dependencies);
  error.reasons_ = std::move(reasons);
  return error;
}

CommandError CommandError::localized_failure(std::string message, std::string id, LocalizableArgs args) {
  log_failure(std::move(message), base::Toast::No);
  return localizable(std::move(id), std::move(args));
}

CommandError CommandError::from_updater_error(std::string_view message) {
  log_failure(fmt::format("updater error: {}", message), base::Toast::No);
  return unrecoverable("failed to load the latest release");
}

CommandError CommandError::localizable(std::string id, LocalizableArgs args) {
  CommandError error(Kind::Localizable);
  // The id shares the field that holds the message in the other kinds, which is why id() and
  // message() return the same member.
  error.message_ = std::move(id);
  error.args_ = std::move(args);
  return error;
}

std::string CommandError::to_json() const {
  brumo_vpm::json::Writer w(brumo_vpm::json::Layout::Compact);
  w.begin_object();
  switch (kind_) {
    case Kind::Unrecoverable:
      w.key("type");
      w.string("Unrecoverable");
      w.key("message");
      w.string(message_);
      break;
    case Kind::Localizable:
      w.key("type");
      w.string("Localizable");
      write_localized(w, message_, args_);
      break;
    case Kind::Handleable:
      w.key("type");
      w.string("Handleable");
      w.key("message");
      w.string(message_);
      w.key("body");
      w.begin_object();
      w.key("type");
      w.string("MissingDependencies");
      w.key("dependencies");
      w.begin_array();
      for (const auto& [name, range] : dependencies_) {
        w.begin_array();
        w.string(name);
        w.string(range);
        w.end_array();
      }
      w.end_array();
      w.key("reasons");
      w.begin_array();
      for (const auto& reason : reasons_) {
        // An unknown reason is written as null and not left out, so that reasons[i] still belongs
        // to dependencies[i].
        if (!reason) {
          w.null();
          continue;
        }
        w.begin_object();
        write_localized(w, reason->id, reason->args);
        w.end_object();
      }
      w.end_array();
      w.end_object();
      break;
  }
  w.end_object();
  return w.take();
}

std::expected<void, CommandError> create_dir_with_localized_error(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // The error code is tested and not the return value, because create_directories also returns
  // false when the folder already exists, which is a success here.
  if (!ec) return {};
  return std::unexpected(folder_not_created(folder, ec));
}

CommandError folder_not_created(const std::filesystem::path& folder, std::error_code ec) {
  // Only the number of `ec` is used, not its category, so it must be an operating system error
  // code.
  const std::string text = base::IoError::from_errno(ec.value(), "").message();
  log_failure(fmt::format("failed to create dir: {} (creating {})", text, folder.string()), base::Toast::No);

  // Climbs to the top of the path: "D:\a\b" becomes "D:\a", then "D:\". A root is its own parent,
  // so without the second condition the loop would never end.
  std::filesystem::path top = folder;
  while (top.has_parent_path() && top.parent_path() != top) top = top.parent_path();
  std::error_code status_error;
  const auto status = std::filesystem::status(top, status_error);
  // A failed status query and a status of "not found" both count as a missing drive. This overload
  // reports through the code and does not throw.
  if (status_error || !std::filesystem::exists(status))
    return CommandError::localizable("general:error:failed to create dir missing drive", {});
  // localizable does not log, so the line logged above stays the only one for this failure.
  return CommandError::localizable("general:error:failed to create dir", {{"err", text}});
}

}  // namespace quelb::commands
