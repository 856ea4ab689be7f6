#include "app/commands/dispatcher.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/json/value.hpp>
#include <exception>
#include <utility>

#include "app/commands/async_command.hpp"
#include "app/deep_links/deep_link_support.hpp"
#include "core/json/writer.hpp"

namespace quelb::commands {

Json Json::string(std::string_view value) {
  Json out;
  brumo_vpm::json::append_quoted(out.text, value);
  return out;
}

Json Json::from(const boost::json::value& value) {
  return {brumo_vpm::json::write(value, brumo_vpm::json::Layout::Compact)};
}

std::string CommandContext::missing_state_text(std::string_view param) const {
  return fmt::format("state `{}` of command `{}` is not registered", param, row.name);
}

// Answers a call once; a Reply destroyed unanswered answers that the call was
// dropped, so no path leaves the front end waiting.
class Reply {
 public:
  Reply(std::string_view command, SendAnswer send) : command_(command), send_(std::move(send)) {}
  Reply(Reply&& other) noexcept : command_(other.command_), send_(std::exchange(other.send_, nullptr)) {}
  Reply& operator=(Reply&&) = delete;
  ~Reply() {
    if (send_) {
      error(CommandError::unrecoverable(fmt::format("command {} ended without an answer", command_)));
    }
  }

  void ok(std::string json) { send(Answer{Answer::Kind::Ok, std::move(json)}); }
  void error(const CommandError& error) { send(Answer{Answer::Kind::Rejected, error.to_json()}); }
  void reject_text(std::string_view text) { send(Answer{Answer::Kind::Rejected, Json::string(text).text}); }
  void send(Answer answer) {
    if (!send_) return;
    auto send = std::move(send_);
    send_ = nullptr;
    send(std::move(answer));
  }

 private:
  std::string_view command_;  // a name of the command table, which lives for the process
  SendAnswer send_;
};

Dispatcher::Dispatcher(Options options)
    : options_(std::move(options)),
      handlers_(command_table().size()),
      pool_(options_.workers),
      dialog_pool_(std::max<std::size_t>(options_.max_dialogs, 1)) {}

Dispatcher::~Dispatcher() {
  dialog_pool_.shutdown(base::tasks::ShutdownMode::Cancel);
  pool_.shutdown(base::tasks::ShutdownMode::Cancel);
}

void Dispatcher::register_handler(std::string_view name, Handler handler) {
  const CommandSpec* row = find_command(name);
  if (row == nullptr) throw std::invalid_argument(fmt::format("no command named {}", name));
  if (row->mode == RunMode::Inline) throw std::invalid_argument(fmt::format("{} is answered inline", name));
  std::unique_lock lock(handlers_mutex_);
  handlers_[command_index(*row)] = std::make_shared<const Handler>(std::move(handler));
}

std::shared_ptr<const Handler> Dispatcher::handler_for(const CommandSpec& row) const {
  std::shared_lock lock(handlers_mutex_);
  return handlers_[command_index(row)];
}

bool Dispatcher::invoke(Call& call) {
  const CommandSpec* found = find_command(call.command);
  if (found == nullptr) return false;
  const CommandSpec& row = *found;
  Reply reply(row.name, std::move(call.send));
  std::string args = std::move(call.args);

  switch (row.mode) {
    case RunMode::Inline: run_inline(row, args, reply); return true;

    case RunMode::Sync: {
      auto prepared = prepare(row, args, reply);
      if (prepared) reply.send(run_handler(row, *prepared->handler, prepared->args, {}, {}));
      return true;
    }

    case RunMode::Spawned:
      // Decoding waits for the worker too: a large argument does not hold up
      // the thread that reads the connection.
      (void)pool_.submit([this, &row, args = std::move(args), reply = std::move(reply)](std::stop_token stop) mutable {
        auto prepared = prepare(row, args, reply);
        if (prepared) reply.send(run_handler(row, *prepared->handler, prepared->args, std::move(stop), {}));
      });
      return true;

    case RunMode::Dialog: {
      // The user may leave a dialog open for as long as they like: the call
      // waits on a thread of the dialog pool, which has one for each dialog
      // that may be open, so it never queues behind another dialog either.
      if (open_dialogs_.fetch_add(1) >= options_.max_dialogs) {
        open_dialogs_.fetch_sub(1);
        reply.error(CommandError::unrecoverable(std::string(kTooManyDialogs)));
        return true;
      }
      // Counted until the handler has returned, or the task was dropped unrun.
      std::shared_ptr<void> counted(nullptr, [this](void*) { open_dialogs_.fetch_sub(1); });
      (void)dialog_pool_.submit([this, &row, args = std::move(args), reply = std::move(reply),
                                 counted = std::move(counted)](std::stop_token stop) mutable {
        std::optional<Answer> answer;
        if (auto prepared = prepare(row, args, reply)) {
          answer = run_handler(row, *prepared->handler, prepared->args, std::move(stop), {});
        }
        // The dialog has closed: a call that follows the answer finds room.
        counted.reset();
        if (answer) reply.send(std::move(*answer));
      });
      return true;
    }

    case RunMode::Streamed: {
      auto prepared = prepare(row, args, reply);
      if (!prepared) return true;
      std::string channel = prepared->args.string("channel");
      if (!async_command::Stream::is_valid_channel(channel)) {
        reply.reject_text(
            fmt::format("invalid args `channel` for command `{}`: not a name events can carry", row.name));
        return true;
      }
      // Opened now, before the next message of this connection is read; it
      // goes with the task, whether it ran or was dropped.
      auto stream = async_command::Stream::open(events_, channel);
      auto shared_reply = std::make_shared<Reply>(std::move(reply));
      (void)pool_.submit([this, &row, prepared = std::move(*prepared), channel = std::move(channel),
                          stream = std::move(stream), shared_reply](std::stop_token pool_stop) mutable {
        Answer answer{Answer::Kind::Rejected, {}};
        {
          std::stop_callback on_shutdown(pool_stop, [stream = stream.get()] { stream->stop(); });
          // The handler answers early through this; it runs on this thread only.
          auto answer_now = [shared_reply](std::string json) { shared_reply->ok(std::move(json)); };
          answer = run_handler(row, *prepared.handler, prepared.args, stream->stop_token(), channel, stream.get(),
                               answer_now);
        }
        stream.reset();  // the stream has ended before the front end hears so
        shared_reply->send(std::move(answer));
      });
      return true;
    }
  }
  return true;
}

std::optional<Dispatcher::Prepared> Dispatcher::prepare(const CommandSpec& row, std::string_view args,
                                                        Reply& reply) const {
  auto decoded = decode_arguments(row.name, row.params(), args);
  if (!decoded) {
    reply.reject_text(decoded.error());
    return std::nullopt;
  }
  auto handler = handler_for(row);
  if (!handler) {
    reply.error(CommandError::unrecoverable(fmt::format("command not available yet: {}", row.name)));
    return std::nullopt;
  }
  return Prepared{std::move(*decoded), std::move(handler)};
}

void Dispatcher::run_inline(const CommandSpec& row, std::string_view args, Reply& reply) {
  auto& count = deep_link_support::non_toasted_import_count();
  if (row.name == "util_get_version") return reply.ok(Json::string(options_.version).text);
  if (row.name == "deep_link_imported_clear_non_toasted_count") {
    return reply.ok(Json::number(count.exchange(0)).text);
  }
  if (row.name == "deep_link_reduce_imported_clear_non_toasted_count") {
    auto decoded = decode_arguments(row.name, row.params(), args);
    if (!decoded) return reply.reject_text(decoded.error());
    const std::uint64_t reduce = decoded->u64("reduce");
    // More than is counted leaves zero rather than wrapping round to a huge count.
    std::uint64_t current = count.load();
    while (!count.compare_exchange_weak(current, current > reduce ? current - reduce : 0)) {
    }
    return reply.ok(Json::null().text);
  }
  reply.error(CommandError::unrecoverable(fmt::format("command not available yet: {}", row.name)));
}

Answer Dispatcher::run_handler(const CommandSpec& row, const Handler& handler, const Arguments& args,
                               std::stop_token stop, std::string channel, async_command::Stream* stream,
                               std::function<void(std::string)> answer_now) {
  CommandContext context{
      row, args, states_, events_, std::move(stop), std::move(channel), stream, std::move(answer_now)};
  auto failed = [](const CommandError& error) { return Answer{Answer::Kind::Rejected, error.to_json()}; };
  try {
    auto result = handler(context);
    if (result) return Answer{Answer::Kind::Ok, std::move(result->text)};
    return failed(result.error());
  } catch (const MissingState& missing) {
    return Answer{Answer::Kind::Rejected, Json::string(missing.what()).text};
  } catch (const std::exception& e) {
    return failed(CommandError::unrecoverable(fmt::format("command {} failed: {}", row.name, e.what())));
  } catch (...) {
    return failed(CommandError::unrecoverable(fmt::format("command {} failed: unknown error", row.name)));
  }
}

}  // namespace quelb::commands
