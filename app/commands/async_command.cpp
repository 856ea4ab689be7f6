#include "app/commands/async_command.hpp"

#include "base/log.hpp"
#include "core/json/writer.hpp"

namespace quelb::commands::async_command {

namespace {

constexpr std::string_view kLongestSuffix = ":cancelled";

}  // namespace

bool Stream::is_valid_channel(std::string_view channel) {
  // Every name of the stream is the channel and a fixed suffix; the longest
  // decides the room left for the channel.
  return !channel.empty() && channel.size() + kLongestSuffix.size() <= kMaxEventNameLength &&
         is_valid_event_name(channel);
}

std::shared_ptr<Stream> Stream::open(EventHub& hub, std::string channel) {
  std::shared_ptr<Stream> stream(new Stream(hub, std::move(channel)));
  // The listener holds the stream weakly: an event that is being delivered
  // while the stream goes finds nothing to cancel.
  std::weak_ptr<Stream> weak = stream;
  stream->listener_ = hub.listen(stream->channel_ + ":cancel", [weak](std::string_view) {
    if (auto alive = weak.lock()) alive->cancel();
  });
  return stream;
}

Stream::~Stream() { hub_.unlisten(listener_); }

bool Stream::cancel() {
  std::lock_guard lock(mutex_);
  if (state_ != Open) return false;
  state_ = Cancelled;
  stop_.request_stop();
  (void)hub_.emit(channel_ + ":cancelled", "null");
  return true;
}

bool Stream::claim_finish() {
  std::lock_guard lock(mutex_);
  if (state_ != Open) return false;
  state_ = Finished;
  return true;
}

std::expected<void, std::string> Stream::emit_while_open(std::string_view event, std::string_view payload_json) {
  std::lock_guard lock(mutex_);
  if (state_ != Open) return {};
  return hub_.emit(event, payload_json);
}

std::expected<void, std::string> Context::emit_progress(std::string_view value_json) const {
  return stream_.emit_while_open(progress_event_, value_json);
}

std::string started_json() { return R"({"type":"Started"})"; }

std::string result_json(std::string_view value_json) {
  return std::string(R"({"type":"Result","value":)").append(value_json).append("}");
}

std::string success_json(std::string_view value_json) {
  return std::string(R"({"type":"Success","value":)").append(value_json).append("}");
}

std::string failed_json(const CommandError& error) {
  return std::string(R"({"type":"Failed","value":)").append(error.to_json()).append("}");
}

CommandResult run(CommandContext& context, std::expected<Step, CommandError> prepared) {
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  auto& step = prepared->value();
  if (auto* value = std::get_if<Json>(&step)) return Json{result_json(value->text)};

  Stream& stream = *context.stream;
  Continuation& continuation = std::get<Continuation>(step);
  Json started{started_json()};
  context.answer_now(started.text);
  // A cancel may have come in while the call was being prepared: the front
  // end has heard "cancelled" already, so nothing more is done or sent.
  if (stream.stop_token().stop_requested()) return started;

  Context task(stream);
  CommandResult result = continuation(task);
  if (!stream.claim_finish()) return started;
  const std::string payload = result ? success_json(result->text) : failed_json(result.error());
  auto sent = stream.hub().emit(stream.channel() + ":finished", payload);
  if (!sent) base::log_error(kLogTarget, "error sending stdout: {}", sent.error());
  return started;
}

std::string FileCopyProgress::to_json() const {
  brumo_vpm::json::Writer w(brumo_vpm::json::Layout::Compact);
  w.begin_object();
  w.key("total");
  w.integer(total);
  w.key("proceed");
  w.integer(proceed);
  w.key("last_proceed");
  w.string(last_proceed);
  w.end_object();
  return w.take();
}

}  // namespace quelb::commands::async_command
