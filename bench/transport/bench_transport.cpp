// Round trips of a trivial command through the loopback server: a WebSocket
// client sends invoke messages and waits for their answers, either one at a
// time or keeping 64 calls in flight on one connection. Two commands: the
// version, which the dispatcher answers on the server's thread, and a command
// whose handler runs on the worker pool like almost every real one.
//
// Goals: p99 of a round trip at most 150 us on loopback (one client), and at
// least 40,000 calls per second with 64 in flight.
//
// Beside them, the floor (floor.hpp): the bare hand-offs between threads that
// one call makes, timed the same way. When the floor's p99 with every thread
// asleep exceeds the goal, only threads that stay awake between calls can
// meet it on this machine.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "app/commands/dispatcher.hpp"
#include "app/server/protocol.hpp"
#include "app/server/server.hpp"
#include "base/hex.hpp"
#include "base/random.hpp"
#include "bench/common/quiet_log.hpp"
#include "bench/common/smoke.hpp"
#include "bench/transport/floor.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

struct Fixture {
  quelb::commands::Dispatcher dispatcher{{.version = "1.1.10", .workers = 16}};
  quelb::server::Server server;
  quelb::server::StartInfo info;
  // The session's secret, which the clients sign in with.
  std::string token;

  Fixture() {
    dispatcher.register_handler("environment_theme", [](quelb::commands::CommandContext&) {
      return quelb::commands::CommandResult(quelb::commands::Json::string("dark"));
    });
    quelb::server::ServerConfig config;
    config.dispatcher = &dispatcher;
    auto started = server.start(std::move(config));
    if (!started) {
      std::fprintf(stderr, "server did not start: %s\n", started.error().describe().c_str());
      std::exit(1);
    }
    info = *started;
    token = info.auth_url.substr(info.auth_url.find("token=") + 6);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// One connection that keeps up to `in_flight` calls outstanding until `total`
// have been answered; the latency of each call runs from just before its
// message is written to just after its answer is read.
class Client {
 public:
  Client() : ws_(io_) {
    ws_.next_layer().connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), fixture().info.port));
    ws_.next_layer().set_option(tcp::no_delay(true));
    std::array<std::uint8_t, 32> nonce_bytes{};
    (void)base::fill_random(nonce_bytes);
    const std::string nonce = base::to_hex(nonce_bytes);
    ws_.set_option(websocket::stream_base::decorator([nonce](websocket::request_type& request) {
      request.set(beast::http::field::sec_websocket_protocol,
                  fmt::format("{}, {}{}", quelb::server::kSubprotocol, quelb::server::kHelloSubprotocolPrefix, nonce));
      request.set(beast::http::field::origin, fixture().info.base_url);
    }));
    websocket::response_type response;
    beast::error_code ec;
    ws_.handshake(response, fmt::format("127.0.0.1:{}", fixture().info.port), "/ipc", ec);
    if (ec) {
      std::fprintf(stderr, "the server declined the WebSocket (HTTP %u): %s\n", response.result_int(),
                   ec.message().c_str());
      std::exit(1);
    }
    ws_.text(true);
    sign_in(nonce);
  }

  std::vector<double> run(std::string_view command, std::size_t total, std::size_t in_flight) {
    command_ = command;
    total_ = total;
    sent_ = 0;
    latencies_.clear();
    latencies_.reserve(total);
    started_.assign(total, Clock::time_point());
    for (std::size_t i = 0; i < std::min(in_flight, total); ++i) send_next();
    read();
    io_.restart();
    io_.run();
    return latencies_;
  }

 private:
  // As the page does (app/server/protocol.hpp), trusting the bench's own server.
  void sign_in(const std::string& nonce) {
    beast::flat_buffer hello;
    ws_.read(hello);
    const std::string text = beast::buffers_to_string(hello.data());
    const std::string key = R"("nonce":")";
    const std::string server_nonce = text.substr(text.find(key) + key.size(), 64);
    const std::string proof =
        quelb::server::session_proof(fixture().token, quelb::server::ProofRole::Page, nonce, server_nonce);
    ws_.write(asio::buffer(fmt::format(R"({{"type":"sign-in","proof":"{}"}})", proof)));
    beast::flat_buffer signed_in;
    ws_.read(signed_in);
  }

  void send_next() {
    const std::size_t id = sent_++;
    queue_.push_back(fmt::format(R"({{"type":"invoke","id":{},"command":"{}"}})", id, command_));
    started_[id] = Clock::now();
    if (!writing_) write();
  }

  void write() {
    writing_ = true;
    ws_.async_write(asio::buffer(queue_.front()), [this](beast::error_code ec, std::size_t) {
      if (ec) return fail(ec);
      queue_.pop_front();
      if (!queue_.empty()) return write();
      writing_ = false;
    });
  }

  void read() {
    ws_.async_read(buffer_, [this](beast::error_code ec, std::size_t) {
      if (ec) return fail(ec);
      const auto now = Clock::now();
      const std::string_view text(static_cast<const char*>(buffer_.data().data()), buffer_.size());
      // An error answers as quickly and would pass for a round trip.
      if (!text.starts_with(R"({"type":"ok")")) {
        std::fprintf(stderr, "the command did not answer: %.*s\n", static_cast<int>(text.size()), text.data());
        std::exit(1);
      }
      const std::size_t at = text.find("\"id\":");
      const std::size_t id = std::strtoull(text.data() + at + 5, nullptr, 10);
      buffer_.consume(buffer_.size());
      latencies_.push_back(std::chrono::duration<double, std::micro>(now - started_[id]).count());
      if (sent_ < total_) send_next();
      if (latencies_.size() < total_) read();
    });
  }

  [[noreturn]] void fail(beast::error_code ec) {
    std::fprintf(stderr, "client failed: %s\n", ec.message().c_str());
    std::exit(1);
  }

  asio::io_context io_;
  websocket::stream<tcp::socket> ws_;
  beast::flat_buffer buffer_;
  std::deque<std::string> queue_;
  bool writing_ = false;
  std::string command_;
  std::size_t total_ = 0, sent_ = 0;
  std::vector<Clock::time_point> started_;
  std::vector<double> latencies_;
};

struct Figures {
  double p50_us = 0, p99_us = 0, calls_per_s = 0;
  // Per round trip: the times a thread of the process went to sleep (each a
  // wake-up later), and the processor time of all its threads.
  double sleeps = 0, cpu_us = 0;
};
std::map<std::string, Figures> results;

// What the process has used so far, its ended threads included.
struct Usage {
  double cpu_s = 0;
  double sleeps = 0;

  static Usage now() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
      return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
    };
    return {seconds(usage.ru_utime) + seconds(usage.ru_stime), static_cast<double>(usage.ru_nvcsw)};
  }
};

double percentile(std::vector<double> values, double p) {
  const auto k = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
  return values[k];
}

// Times `run`, which makes round trips and gives their latencies, once per
// iteration, and files the figures under `name`.
template <class Run>
void measure(benchmark::State& state, const std::string& name, Run&& run) {
  std::vector<double> all;
  double seconds = 0;
  const Usage before = Usage::now();
  for (auto _ : state) {
    const auto start = Clock::now();
    auto latencies = run();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(elapsed);
    seconds += elapsed;
    all.insert(all.end(), latencies.begin(), latencies.end());
  }
  const Usage after = Usage::now();
  const auto calls = static_cast<double>(all.size());
  Figures figures{percentile(all, 0.50), percentile(all, 0.99), calls / seconds, (after.sleeps - before.sleeps) / calls,
                  1e6 * (after.cpu_s - before.cpu_s) / calls};
  state.counters["p50_us"] = figures.p50_us;
  state.counters["p99_us"] = figures.p99_us;
  state.counters["calls_per_s"] = figures.calls_per_s;
  state.counters["sleeps_per_call"] = figures.sleeps;
  state.SetItemsProcessed(static_cast<std::int64_t>(all.size()));
  results[name] = figures;
}

void round_trips(benchmark::State& state, std::string_view command, std::size_t in_flight) {
  Client client;
  client.run(command, bench::sized(2000, 20), in_flight);  // warm up: connection, pool, caches
  const std::size_t calls = in_flight == 1 ? bench::sized(20000, 200) : bench::sized(100000, 1000);
  measure(state, fmt::format("{} {}", command, in_flight), [&] { return client.run(command, calls, in_flight); });
}

void floor_round_trips(benchmark::State& state, bench::transport_floor::Shape shape) {
  const std::size_t calls = bench::sized(20000, 200);
  measure(state, std::string(bench::transport_floor::name(shape)),
          [&] { return bench::transport_floor::round_trips(shape, calls); });
}

void BM_Floor_Tcp(benchmark::State& state) { floor_round_trips(state, bench::transport_floor::Shape::Tcp); }
void BM_Floor_Futex(benchmark::State& state) { floor_round_trips(state, bench::transport_floor::Shape::Futex); }
void BM_Floor_CallAsleep(benchmark::State& state) {
  floor_round_trips(state, bench::transport_floor::Shape::CallAsleep);
}
void BM_Floor_CallServerAwake(benchmark::State& state) {
  floor_round_trips(state, bench::transport_floor::Shape::CallServerAwake);
}

void BM_Version_OneClient(benchmark::State& state) { round_trips(state, "util_get_version", 1); }
void BM_Version_64InFlight(benchmark::State& state) { round_trips(state, "util_get_version", 64); }
void BM_PoolCommand_OneClient(benchmark::State& state) { round_trips(state, "environment_theme", 1); }
void BM_PoolCommand_64InFlight(benchmark::State& state) { round_trips(state, "environment_theme", 64); }

BENCHMARK(BM_Floor_Tcp)->Iterations(bench::sized(3, 1))->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor_Futex)->Iterations(bench::sized(3, 1))->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor_CallAsleep)->Iterations(bench::sized(3, 1))->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor_CallServerAwake)->Iterations(bench::sized(3, 1))->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Version_OneClient)->Iterations(bench::sized(3, 1))->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Version_64InFlight)->Iterations(bench::sized(3, 1))->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PoolCommand_OneClient)->Iterations(bench::sized(3, 1))->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PoolCommand_64InFlight)->Iterations(bench::sized(3, 1))->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  bench::quiet_logs();
  fixture();
  bench::initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (results.empty()) return 0;

  // Whatever still runs once the calls have stopped: the threads that stay
  // awake for the next call must not stay awake for long.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const Usage idle_from = Usage::now();
  const auto idle_time = std::chrono::milliseconds(bench::sized(500, 50));
  std::this_thread::sleep_for(idle_time);
  const double idle_share = (Usage::now().cpu_s - idle_from.cpu_s) / std::chrono::duration<double>(idle_time).count();

  std::printf(
      "\nround trips over the WebSocket on 127.0.0.1, and the floor of bare hand-offs\n"
      "(sleeps and processor time per round trip, all threads of the process):\n");
  for (const auto& [name, f] : results) {
    std::printf("  %-26s p50 %7.1f us  p99 %7.1f us  %9.0f calls/s  %5.2f sleeps  %6.1f us cpu\n", name.c_str(),
                f.p50_us, f.p99_us, f.calls_per_s, f.sleeps, f.cpu_us);
  }
  std::printf("idle, %lld ms after the last call: %.2f %% of one processor\n",
              static_cast<long long>(idle_time.count()), 100 * idle_share);
  const auto floor = results.find(std::string(bench::transport_floor::name(bench::transport_floor::Shape::CallAsleep)));
  if (floor != results.end()) {
    std::printf("the floor, a call's four hand-offs with every thread asleep: p99 %.0f us, %s the one-client goal\n",
                floor->second.p99_us, floor->second.p99_us > 150 ? "above" : "within");
  }
  for (const char* command : {"util_get_version", "environment_theme"}) {
    const auto one = results.find(fmt::format("{} 1", command));
    const auto many = results.find(fmt::format("{} 64", command));
    if (one != results.end()) {
      std::printf("%s, one client: p99 %.0f us (goal <= 150 us): %s\n", command, one->second.p99_us,
                  one->second.p99_us <= 150 ? "met" : "MISSED");
    }
    if (many != results.end()) {
      std::printf("%s, 64 in flight: %.0f calls/s (goal >= 40000): %s\n", command, many->second.calls_per_s,
                  many->second.calls_per_s >= 40000 ? "met" : "MISSED");
    }
  }
  fixture().server.stop();
  return 0;
}
