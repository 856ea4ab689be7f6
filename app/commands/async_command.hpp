#pragma once
// Streamed commands: the protocol of the six long commands (project copies,
// backups, the Unity call of a migration, repository imports, the update).
//
// The front end names a channel in the call's `channel` argument and listens
// for "{channel}:progress", "{channel}:finished" and "{channel}:cancelled"
// before it calls. The command runs a short preparation and answers at once:
//   - the preparation failed: the call is rejected with its CommandError and
//     nothing is sent on the channel;
//   - it already holds the final value: {"type":"Result","value":…};
//   - otherwise {"type":"Started"}, and the continuation runs on: progress
//     values go out as "{channel}:progress", then exactly one
//     "{channel}:finished" with {"type":"Success","value":…} or
//     {"type":"Failed","value":<CommandError>}.
// The front end cancels by emitting "{channel}:cancel": the back end answers
// "{channel}:cancelled" (payload null) and stops the work at its next check of
// the stop token. A stream ends with either "finished" or "cancelled", never
// both, and nothing follows either.
//
// The dispatcher accepts a streamed call only with a channel that makes valid
// event names, and opens its Stream, cancel listener included, before the
// call's work starts, so a cancel sent right behind the call always finds it.
// The listener goes when the command's task ends.
//
//   CommandResult project_create_backup(CommandContext& context) {
//     auto prepared = prepare_backup(context);                 // may fail
//     if (!prepared) return async_command::run(context, std::unexpected(prepared.error()));
//     return async_command::run(context, async_command::Step::next(
//         [backup = std::move(*prepared)](async_command::Context& stream) -> CommandResult {
//           ... stream.emit_progress(progress_json) ...; stream.stopped() ...
//           return Json::null();
//         }));
//   }

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "app/commands/dispatcher.hpp"
#include "app/commands/events.hpp"

namespace quelb::commands::async_command {

inline constexpr std::string_view kLogTarget = "QUELB::commands::async_command";

// One streamed call's channel, from the moment the call is accepted until its
// task ends. Opening it registers the "{channel}:cancel" listener; dropping it
// removes the listener.
class Stream {
 public:
  // A channel whose event names ("{channel}:cancelled" is the longest) are
  // all valid.
  static bool is_valid_channel(std::string_view channel);

  // The channel must be valid.
  static std::shared_ptr<Stream> open(EventHub& hub, std::string channel);
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  const std::string& channel() const { return channel_; }
  EventHub& hub() const { return hub_; }
  std::stop_token stop_token() const { return stop_.get_token(); }

  // The front end's cancel: unless the stream has finished, sends
  // "{channel}:cancelled" and stops the work. Answers whether it did.
  bool cancel();
  // Stops the work without a word to the front end (the program is ending).
  void stop() { stop_.request_stop(); }
  // Claims the stream's one "finished" event; false once it was cancelled.
  bool claim_finish();
  // Sends an event of the running stream; after its end, sends nothing and
  // answers success. Serialised with the end, so no event follows it.
  std::expected<void, std::string> emit_while_open(std::string_view event, std::string_view payload_json);

 private:
  enum State : int { Open, Finished, Cancelled };
  Stream(EventHub& hub, std::string channel) : hub_(hub), channel_(std::move(channel)) {}

  EventHub& hub_;
  std::string channel_;
  std::stop_source stop_;
  std::mutex mutex_;  // orders the stream's events against its end
  State state_ = Open;
  EventHub::ListenerId listener_ = 0;
};

// What the continuation works with.
class Context {
 public:
  explicit Context(Stream& stream) : stream_(stream), progress_event_(stream.channel() + ":progress") {}

  const std::string& channel() const { return stream_.channel(); }
  std::stop_token stop_token() const { return stream_.stop_token(); }
  bool stopped() const { return stream_.stop_token().stop_requested(); }

  // Sends one progress value (JSON text) as "{channel}:progress"; the error is
  // the event hub's, for the caller to drop or log.
  std::expected<void, std::string> emit_progress(std::string_view value_json) const;

 private:
  Stream& stream_;
  std::string progress_event_;
};

using Continuation = std::move_only_function<CommandResult(Context& context)>;

// What a preparation yields: the final value, or the work still to do.
class Step {
 public:
  static Step returns(Json value) { return Step(std::move(value)); }
  static Step next(Continuation continuation) { return Step(std::move(continuation)); }

  std::variant<Json, Continuation>& value() { return value_; }

 private:
  explicit Step(Json value) : value_(std::move(value)) {}
  explicit Step(Continuation continuation) : value_(std::move(continuation)) {}
  std::variant<Json, Continuation> value_;
};

// Answers the call as the protocol above says and, for a continuation, runs
// it on the calling worker until it finishes or is cancelled. For the
// handlers of streamed commands only (context.stream is set).
CommandResult run(CommandContext& context, std::expected<Step, CommandError> prepared);

// The answers and the finished payload.
std::string started_json();
std::string result_json(std::string_view value_json);
std::string success_json(std::string_view value_json);
std::string failed_json(const CommandError& error);

// The progress value of project copies and backups.
struct FileCopyProgress {
  std::uint64_t total = 0;    // files to process
  std::uint64_t proceed = 0;  // processed so far, this one included
  std::string last_proceed;   // the file just processed

  // {"total":…,"proceed":…,"last_proceed":…}
  std::string to_json() const;
};

}  // namespace quelb::commands::async_command
