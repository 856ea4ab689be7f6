/*
 * Sends HTTP requests through libcurl's multi interface, with one worker thread per client.
 * request() sets up a Transfer, queues it for the worker and waits for the response head; the body
 * reader it returns then takes bytes from the transfer's buffer while the worker fills it. Callers
 * reach the worker through queues, a stop flag and a wake-up call. Each transfer has its own lock,
 * never held together with the engine's. Redirects are followed by hand, with a new transfer for
 * each hop. A body reader keeps the engine alive, so it may outlive the client.
 */
#include "core/http/curl_http_client.hpp"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <curl/curl.h>
#include <fmt/format.h>

#include "base/text_escape.hpp"
#include "core/http/response_head.hpp"

namespace brumo_vpm::http {
namespace {

using base::IoErrorKind;
using base::IoResult;

// A paused transfer resumes once the reader has taken the buffer below this.
constexpr std::size_t kBufferHigh = 1 << 20;
// The gap between the two limits keeps a transfer from switching between paused and running at
// each small read: it stops at 1048576 unread bytes and goes on below 262144.
constexpr std::size_t kBufferLow = 1 << 18;

std::unexpected<base::IoError> request_error(std::string message) {
  return base::io_error(IoErrorKind::NotFound, std::move(message));
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

class CurlUrl {
 public:
  CurlUrl() : handle_(curl_url()) {}
  ~CurlUrl() { curl_url_cleanup(handle_); }
  CurlUrl(const CurlUrl&) = delete;
  CurlUrl& operator=(const CurlUrl&) = delete;

  bool set(const std::string& url) { return curl_url_set(handle_, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK; }
  void clear(CURLUPart part) { curl_url_set(handle_, part, nullptr, 0); }
  std::string get(CURLUPart part, unsigned flags = 0) const {
    char* text = nullptr;
    if (curl_url_get(handle_, part, &text, flags) != CURLUE_OK || text == nullptr) return {};
    std::string copy = text;
    curl_free(text);
    return copy;
  }

 private:
  CURLU* handle_;
};

// The URL without user name and password, for messages.
std::string redacted(const std::string& url) {
  CurlUrl parsed;
  // The text itself is not echoed, because a user name and password cannot be cut out of something
  // that does not parse.
  if (!parsed.set(url)) return "<invalid url>";
  parsed.clear(CURLUPART_USER);
  parsed.clear(CURLUPART_PASSWORD);
  return parsed.get(CURLUPART_URL);
}

struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

// CURLU_DEFAULT_PORT fills in a port the URL leaves out, so https with no port and https with port
// 443 compare equal.
std::optional<Origin> origin_of(const std::string& url) {
  CurlUrl parsed;
  if (!parsed.set(url)) return std::nullopt;
  return Origin{parsed.get(CURLUPART_SCHEME), parsed.get(CURLUPART_HOST),
                parsed.get(CURLUPART_PORT, CURLU_DEFAULT_PORT)};
}

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// One request on the multi handle. The worker thread owns the easy handle; the
// caller's thread waits on the condition variable for the head and the body.
struct Transfer {
  CURL* easy = nullptr;
  curl_slist* request_headers = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};

  // Guards the fields below, which the worker writes in the curl callbacks and in finish() while
  // the caller waits or reads.
  std::mutex mutex;
  // Waits also end on the caller's stop request.
  std::condition_variable_any changed;
  ResponseHead head;
  bool body_started = false;
  std::string buffer;
  std::size_t read_pos = 0;
  bool paused = false;
  bool resume_requested = false;
  bool cancelled = false;
  bool done = false;
  CURLcode result = CURLE_OK;
  std::string failure;

  ~Transfer() {
    // The easy handle goes first, as it still refers to the header list, which curl does not copy.
    // The transfer must be off the multi handle by now; the worker sees to that by holding a
    // reference for as long as it is on it.
    if (easy != nullptr) curl_easy_cleanup(easy);
    curl_slist_free_all(request_headers);
  }

  bool head_ready() const { return head.complete() || body_started; }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    std::string_view line(data, size * count);
    std::lock_guard lock(t->mutex);
    if (t->head.feed(line) == ResponseHead::Line::Complete) t->changed.notify_all();
    return line.size();
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    std::lock_guard lock(t->mutex);
    // Taking fewer bytes than were given makes curl fail the transfer, so a cancelled one stops
    // here even before the worker handles its removal.
    if (t->cancelled) return 0;
    if (t->buffer.size() - t->read_pos >= kBufferHigh) {
      t->paused = true;
      // curl keeps this chunk and delivers it again after the resume, so nothing may be appended
      // before returning. The limit is tested before appending, so the buffer can pass it by one
      // chunk.
      return CURL_WRITEFUNC_PAUSE;
    }
    t->body_started = true;
    t->buffer.append(data, size * count);
    t->changed.notify_all();
    return size * count;
  }
};

struct CurlHttpClient::Engine {
  CURLM* multi = nullptr;
  std::thread worker;

  std::mutex mutex;
  bool stopping = false;
  std::vector<std::shared_ptr<Transfer>> to_add, to_remove, to_resume;

  Engine() {
    global_init();
    multi = curl_multi_init();
    if (multi != nullptr) worker = std::thread([this] { run(); });
  }

  ~Engine() {
    if (multi == nullptr) return;
    shut_down();
    curl_multi_cleanup(multi);
  }

  // Ends the worker, which ends every transfer first. Once.
  void shut_down() {
    if (multi == nullptr) return;
    {
      std::lock_guard lock(mutex);
      // The flag is set under the lock, so a single call gets as far as the join. A second call
      // returns without waiting for the first to finish.
      if (stopping) return;
      stopping = true;
    }
    curl_multi_wakeup(multi);
    worker.join();
  }

  // Puts a transfer into the queue that the member pointer selects, or returns false once the
  // engine is stopping. The wake-up is one of the few multi calls allowed from another thread,
  // which is why callers queue their work instead of touching the multi handle.
  bool submit(std::vector<std::shared_ptr<Transfer>> Engine::* queue, std::shared_ptr<Transfer> transfer) {
    {
      std::lock_guard lock(mutex);
      if (stopping) return false;
      (this->*queue).push_back(std::move(transfer));
    }
    curl_multi_wakeup(multi);
    return true;
  }

  // The first result stands; later calls change nothing. The reason for a failure is the argument,
  // else curl's error buffer, else the general text for the code.
  static void finish(Transfer& t, CURLcode result, std::string failure = {}) {
    std::lock_guard lock(t.mutex);
    if (t.done) return;
    t.done = true;
    t.result = result;
    if (result != CURLE_OK) {
      t.failure = !failure.empty()         ? failure
                  : t.error_buffer[0] != 0 ? std::string(t.error_buffer)
                                           : std::string(curl_easy_strerror(result));
    }
    t.changed.notify_all();
  }

  void run() {
    std::map<CURL*, std::shared_ptr<Transfer>> active;
    for (;;) {
      std::vector<std::shared_ptr<Transfer>> adding, removing, resuming;
      bool stop;
      {
        // The queues and the stop flag are taken under one lock. A transfer that submit() accepted
        // is therefore in adding or in active when the stop is seen, and finish() wakes its
        // waiting caller.
        std::lock_guard lock(mutex);
        adding.swap(to_add);
        removing.swap(to_remove);
        resuming.swap(to_resume);
        stop = stopping;
      }
      if (stop) {
        for (auto& [easy, t] : active) {
          curl_multi_remove_handle(multi, easy);
          finish(*t, CURLE_ABORTED_BY_CALLBACK, "the HTTP client was shut down");
        }
        for (auto& t : adding) finish(*t, CURLE_ABORTED_BY_CALLBACK, "the HTTP client was shut down");
        return;
      }
      // Additions come before removals, so a transfer queued and dropped within one round is found
      // in active and taken off.
      for (auto& t : adding) {
        if (curl_multi_add_handle(multi, t->easy) != CURLM_OK) {
          finish(*t, CURLE_FAILED_INIT);
          continue;
        }
        active.emplace(t->easy, t);
      }
      for (auto& t : removing) {
        // Nothing is erased if the transfer has already ended or could not be added. Otherwise
        // removing still holds a reference, so the easy handle outlives the erase.
        if (active.erase(t->easy) == 0) continue;
        curl_multi_remove_handle(multi, t->easy);
        finish(*t, CURLE_ABORTED_BY_CALLBACK, "the transfer was cancelled");
      }
      for (auto& t : resuming) {
        if (!active.contains(t->easy)) continue;
        {
          std::lock_guard lock(t->mutex);
          t->paused = false;
          t->resume_requested = false;
        }
        // May call on_body at once, which takes the transfer's lock itself.
        curl_easy_pause(t->easy, CURLPAUSE_CONT);
      }

      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        auto found = active.find(message->easy_handle);
        if (found == active.end()) continue;
        auto t = found->second;
        active.erase(found);
        // Copied first, because the message is no longer valid once the handle is removed.
        CURLcode result = message->data.result;
        curl_multi_remove_handle(multi, t->easy);
        finish(*t, result);
      }
      // Waits for network activity, at most one second. A wake-up sent before this call makes it
      // return at once, so work queued during the round is not left waiting.
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }
};

namespace {

std::unexpected<base::IoError> interrupted() {
  return base::io_error(IoErrorKind::Interrupted, "the request was cancelled");
}

class CurlBodyReader final : public BodyReader {
 public:
  CurlBodyReader(std::shared_ptr<CurlHttpClient::Engine> engine, std::shared_ptr<Transfer> transfer, std::string url,
                 std::stop_token stop)
      : engine_(std::move(engine)), transfer_(std::move(transfer)), url_(std::move(url)), stop_(std::move(stop)) {}

  ~CurlBodyReader() override {
    {
      std::lock_guard lock(transfer_->mutex);
      if (transfer_->done) return;
      transfer_->cancelled = true;
    }
    engine_->submit(&CurlHttpClient::Engine::to_remove, transfer_);
  }

  IoResult<std::size_t> read(char* buffer, std::size_t size) override {
    if (size == 0) return 0;
    Transfer& t = *transfer_;
    bool resume = false;
    std::size_t n = 0;
    {
      std::unique_lock lock(t.mutex);
      // The wait gives the predicate's value, so bytes already buffered are handed out even after
      // a stop request.
      if (!t.changed.wait(lock, stop_, [&] { return t.read_pos < t.buffer.size() || t.done; })) return interrupted();
      // A failure is reported only after the buffered bytes have been read; 0 marks the regular
      // end.
      if (t.read_pos == t.buffer.size()) {
        if (t.result != CURLE_OK) {
          return base::io_error(IoErrorKind::Other,
                                fmt::format("error reading response body from {}: {}", url_, base::escaped(t.failure)));
        }
        return 0;
      }
      n = std::min(size, t.buffer.size() - t.read_pos);
      std::copy_n(t.buffer.data() + t.read_pos, n, buffer);
      t.read_pos += n;
      // Drops what was read: cheaply when nothing is left, otherwise only once at least 1048576
      // bytes can be cut, so the remainder is not moved at each read.
      if (t.read_pos == t.buffer.size()) {
        t.buffer.clear();
        t.read_pos = 0;
      } else if (t.read_pos >= kBufferHigh) {
        t.buffer.erase(0, t.read_pos);
        t.read_pos = 0;
      }
      // With 1048576 bytes buffered, reading 800000 leaves 248576, which is below 262144 and asks
      // for the resume. The flag keeps one pause from being queued twice.
      if (t.paused && !t.resume_requested && t.buffer.size() - t.read_pos < kBufferLow) {
        t.resume_requested = true;
        resume = true;
      }
    }
    if (resume) engine_->submit(&CurlHttpClient::Engine::to_resume, transfer_);
    return n;
  }

 private:
  std::shared_ptr<CurlHttpClient::Engine> engine_;
  std::shared_ptr<Transfer> transfer_;
  std::string url_;
  std::stop_token stop_;
};

// Where a redirect leads, or why it is refused.
struct Hop {
  std::string url;
  bool same_origin = false;
};

IoResult<Hop> follow(const std::string& current, const std::string& location) {
  CurlUrl next;
  // The second set resolves location against current: a path of /a/x with a location of y becomes
  // /a/y.
  if (!next.set(current) || !next.set(location)) {
    return request_error(fmt::format("invalid redirect location from {}", redacted(current)));
  }
  std::string target = next.get(CURLUPART_URL);
  std::string scheme = next.get(CURLUPART_SCHEME);
  if (scheme != "http" && scheme != "https") {
    return request_error(
        fmt::format("redirect from {} to an unsupported scheme \"{}\"", redacted(current), base::escaped(scheme)));
  }
  auto from = origin_of(current);
  // What was asked for over TLS must not come back in the clear, where anyone
  // on the way could read or replace it.
  if (from && from->scheme == "https" && scheme == "http") {
    return request_error(fmt::format("redirect from {} to {} would leave https", redacted(current), redacted(target)));
  }
  return Hop{target, origin_of(target) == from};
}

}  // namespace

CurlHttpClient::CurlHttpClient(HttpClientConfig config)
    : config_(std::move(config)), engine_(std::make_shared<Engine>()) {}

CurlHttpClient::~CurlHttpClient() = default;

void CurlHttpClient::shut_down() { engine_->shut_down(); }

IoResult<Response> CurlHttpClient::request(const Request& request) const {
  // Checked before anything is sent: a name or value that could end the header
  // line would let a repository's settings inject other headers. The value is
  // never put into the message, as it may be a credential.
  for (const auto& [name, value] : request.headers) {
    if (!is_header_name(name)) {
      return request_error(fmt::format("invalid HTTP header name \"{}\"", base::escaped(name)));
    }
    if (!is_header_value(value)) {
      return request_error(fmt::format("invalid value for HTTP header \"{}\"", base::escaped(name)));
    }
  }
  const auto& etag = request.if_none_match;
  if (etag && !is_header_value(*etag)) return request_error("invalid value for HTTP header \"If-None-Match\"");
  // Without a worker nobody would take the transfer from the queue, and the wait below would not
  // end by itself.
  if (engine_->multi == nullptr) return request_error("the HTTP client could not be initialised");

  std::string current = request.url;
  // Turned off at the first hop to another origin and not turned on again, even if a later hop
  // returns to the first one.
  bool send_headers = true;
  for (int hop = 0;; ++hop) {
    if (request.stop.stop_requested()) return interrupted();
    auto transfer = std::make_shared<Transfer>();
    transfer->easy = curl_easy_init();
    if (transfer->easy == nullptr) return request_error("the HTTP client could not start a request");
    CURL* easy = transfer->easy;
    auto add_header = [&](const std::string& name, const std::string& value) {
      // curl drops "Name:" with nothing after it; "Name;" sends an empty value.
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      transfer->request_headers = curl_slist_append(transfer->request_headers, line.c_str());
    };
    if (send_headers) {
      for (const auto& [name, value] : request.headers) add_header(name, value);
    }
    if (etag) add_header("If-None-Match", *etag);

    curl_easy_setopt(easy, CURLOPT_URL, current.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Redirects are left to the loop, which checks each target in follow() and drops the caller's
    // headers when the origin changes.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config_.connect_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(config_.request_timeout.count()));
    // Together with the time set next, this ends a transfer that stays below 1 byte per second for
    // that long. The time is in seconds, rounded up and at least 1: 1500 ms gives 2 and 0 ms gives
    // 1.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                     std::max(1L, static_cast<long>((config_.read_timeout.count() + 999) / 1000)));
    curl_easy_setopt(easy, CURLOPT_USERAGENT, config_.user_agent.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->request_headers);
    // A proxy's answer to CONNECT is not the server's: without this, curl hands
    // its "200 Connection established" head over as if it were the response.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (config_.proxy) {
      curl_easy_setopt(easy, CURLOPT_PROXY, config_.proxy->c_str());
      curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    }
    if (config_.ca_certificates_pem) {
      curl_blob blob{const_cast<char*>(config_.ca_certificates_pem->data()), config_.ca_certificates_pem->size(),
                     CURL_BLOB_COPY};
      curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
    }
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->error_buffer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());

    if (!engine_->submit(&Engine::to_add, transfer)) return request_error("the HTTP client was shut down");
    // Created before the wait, so that each early return below cancels the transfer through its
    // destructor. That destructor takes the transfer's lock, so the wait must have given it up
    // first and keeps it in an inner block.
    auto body = std::make_unique<CurlBodyReader>(engine_, transfer, redacted(current), request.stop);

    Response response;
    {
      std::unique_lock lock(transfer->mutex);
      if (!transfer->changed.wait(lock, request.stop, [&] { return transfer->head_ready() || transfer->done; })) {
        return interrupted();
      }
      if (!transfer->head_ready() || transfer->head.status() == 0) {
        return request_error(
            fmt::format("error sending request for {}: {}", redacted(current), base::escaped(transfer->failure)));
      }
      response.status = transfer->head.status();
      response.reason = transfer->head.reason();
      response.headers = transfer->head.headers();
    }

    std::optional<std::string_view> location = response.header("location");
    if (is_redirect(response.status) && location) {
      std::string next_location(*location);
      body.reset();  // cancels the rest of this response
      // With max_redirects at 3, hops 0 to 2 are followed and a redirect answering hop 3 is
      // refused, after four requests.
      if (hop >= config_.max_redirects) {
        return request_error(fmt::format("too many redirects for {}", redacted(request.url)));
      }
      auto next = follow(current, next_location);
      if (!next) return std::unexpected(std::move(next.error()));
      // The caller's headers belong to the origin they were given for.
      if (!next->same_origin) send_headers = false;
      current = std::move(next->url);
      continue;
    }
    response.url = redacted(current);
    response.body = std::move(body);
    return response;
  }
}

}  // namespace brumo_vpm::http
