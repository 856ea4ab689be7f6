/*
 * Runs the package list state against a local HTTP server and a cache file in a temporary folder.
 * The file knows version 1.0.0 and the server offers 1.0.0 and 2.0.0, so the number of versions in
 * an entry tells whether it came from the file alone or from a download. load answers from the
 * files and leaves the download to a delayed refresh that reports through the front end, while
 * load_with_update and refetch download before they answer. Tests call wait_for_refreshes before
 * they look at events, counters or the refreshed entry.
 */
#include "app/state/packages.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <thread>

#include "base/log.hpp"
#include "base/testing/http_server.hpp"
#include "base/testing/temp_dir.hpp"
#include "core/http/curl_http_client.hpp"

namespace quelb::state {
namespace {

using namespace std::chrono_literals;
namespace ep = brumo_vpm::environment;

// Builds the JSON of a repository with one package, com.a, in the given versions. Each version
// closes its own object in the loop; the four braces at the end close versions, com.a, packages
// and the root.
std::string repository(std::string_view url, std::initializer_list<std::string_view> versions) {
  std::string out =
      R"({"name":"Repo","id":"com.repo","url":")" + std::string(url) + R"(","packages":{"com.a":{"versions":{)";
  bool first = true;
  for (auto version : versions) {
    if (!first) out += ",";
    first = false;
    out += "\"" + std::string(version) + R"(":{"name":"com.a","version":")" + std::string(version) + "\"}";
  }
  return out + "}}}}";
}

// The front end of the refreshes: events with when they came, and the
// package list as the names of its versions.
class Recorder {
 public:
  // The first function receives events, possibly from a refresh thread, so the lists are filled
  // and copied out under the mutex. Both functions are kept by the state, and the first one points
  // back to this recorder, which must outlive it and stay where it is.
  FrontEnd front_end() {
    return {[this](std::string_view event, std::string_view payload) {
              std::lock_guard lock(mutex_);
              names_.emplace_back(event);
              payloads_.emplace_back(payload);
              times_.push_back(MonotonicClock::now());
            },
            [](const LoadedPackages& entry) {
              std::string list;
              for (const auto& package : entry.packages) list += package.json->version.to_string() + ";";
              return list;
            }};
  }
  std::vector<std::string> names() const {
    std::lock_guard lock(mutex_);
    return names_;
  }
  std::vector<std::string> payloads() const {
    std::lock_guard lock(mutex_);
    return payloads_;
  }
  std::vector<MonotonicClock::time_point> times() const {
    std::lock_guard lock(mutex_);
    return times_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> names_, payloads_;
  std::vector<MonotonicClock::time_point> times_;
};

class PackagesStateTest : public ::testing::Test {
 protected:
  PackagesStateTest() {
    const std::string url = server_.url("/index.json");
    server_.on("/index.json", [this, url](const base::testing::HttpRequest&) {
      ++downloads_;
      return base::testing::HttpResponse::ok(repository(url, {"1.0.0", "2.0.0"}));
    });
    // The cache file wraps the repository in a "repo" key and holds the older list, with the same
    // URL as the user repository entered in the settings below.
    dir_.write("Repos/com.repo.json", R"({"repo":)" + repository(url, {"1.0.0"}) + "}");
    // With the official and curated repositories ignored, the one local repository is left, so the
    // counts of versions and downloads are exact and no public server is asked.
    settings_.brumo.ignore_official_repository = true;
    settings_.brumo.ignore_curated_repository = true;
    settings_.vpm.user_repos.push_back(
        ep::new_user_repo_setting(dir_ / "Repos/com.repo.json", "Repo", *brumo_vpm::url::Url::parse(url), "com.repo"));
  }

  std::size_t versions(const PackagesState::Shared& entry) const { return entry->packages.size(); }

  base::ScopedLogCapture log_;
  base::testing::TempDir dir_;
  base::testing::HttpServer server_;
  std::atomic<int> downloads_{0};
  ep::Settings settings_;
  PackagesState::Io io_ = std::make_shared<brumo_vpm::io::DefaultEnvironmentIo>(dir_.path());
  PackagesState::Client client_ = std::make_shared<brumo_vpm::http::CurlHttpClient>();
  MonotonicClock::time_point now_{};
  Recorder recorder_;
  FrontEnd events_ = recorder_.front_end();
  // Declared last and so destroyed first, while the clock, recorder, server and client it uses
  // still exist. Freshness follows the hand-set now_, but refresh_delay passes in real time.
  PackagesState state_{{.now = [this] { return now_; }, .refresh_delay = 100ms}};
};

TEST_F(PackagesStateTest, ServesTheCachesAtOnceThenTheRefreshReportsInOrder) {
  EXPECT_EQ(state_.get_cached(), nullptr);
  const auto asked = MonotonicClock::now();
  auto first = state_.load(settings_, io_, client_, events_);
  ASSERT_TRUE(first.has_value()) << first.error().describe();
  EXPECT_EQ(versions(*first), 1u);  // from the cache file alone

  state_.wait_for_refreshes();
  EXPECT_EQ(recorder_.names(), (std::vector<std::string>{"package-update-in-progress", "package-update-in-progress",
                                                         "package-update-background"}));
  const auto payloads = recorder_.payloads();
  EXPECT_EQ(payloads[0], "true");
  EXPECT_EQ(payloads[1], "false");
  // The order of versions within a package is not promised, so both orders are accepted.
  EXPECT_TRUE(payloads[2] == "1.0.0;2.0.0;" || payloads[2] == "2.0.0;1.0.0;") << payloads[2];
  const auto times = recorder_.times();
  // The second event marks the end of the refresh. It cannot come sooner than the delay of 100 ms
  // after load was called, measured on the real clock.
  EXPECT_GE(times[1] - asked, 100ms);
  EXPECT_EQ(downloads_, 1);
  auto refreshed = state_.get_cached();
  EXPECT_EQ(versions(refreshed), 2u);
  // The refresh also rewrote the cache file.
  EXPECT_NE(dir_.read("Repos/com.repo.json").find("2.0.0"), std::string::npos);
}

TEST_F(PackagesStateTest, AnEntryServesFor300Seconds) {
  auto first = state_.load(settings_, io_, client_, events_).value();
  state_.wait_for_refreshes();
  auto refreshed = state_.get_cached();
  now_ += 10s;
  EXPECT_EQ(state_.load(settings_, io_, client_, events_).value(), refreshed);
  // The entry was read at 0 s on the test clock, which now stands at 299 s, just within the limit.
  // The next step takes it to 599 s, so load builds a new entry and a second refresh downloads
  // again.
  now_ += 289s;
  EXPECT_EQ(state_.load(settings_, io_, client_, events_).value(), refreshed);
  EXPECT_EQ(downloads_, 1);
  now_ += 300s;
  EXPECT_NE(state_.load(settings_, io_, client_, events_).value(), refreshed);
  state_.wait_for_refreshes();
  EXPECT_EQ(downloads_, 2);
}

TEST_F(PackagesStateTest, CallersWithoutTheFrontEndGetAnUpdatedCollection) {
  auto updated = state_.load_with_update(settings_, io_, client_);
  ASSERT_TRUE(updated.has_value());
  EXPECT_EQ(versions(*updated), 2u);
  EXPECT_EQ(state_.load_with_update(settings_, io_, client_).value(), *updated);  // fresh
  auto refetched = state_.refetch(settings_, io_, client_);
  EXPECT_NE(*refetched, *updated);  // built although fresh
  state_.wait_for_refreshes();
  // One download for the first load_with_update and one for refetch; the call in between was
  // answered from the fresh entry.
  EXPECT_EQ(downloads_, 2);
  EXPECT_TRUE(recorder_.names().empty());
}

TEST_F(PackagesStateTest, CallersArrivingTogetherShareOneBuild) {
  constexpr int kCallers = 4;
  // Holds the threads until all four have arrived, so that their loads overlap. The vector has its
  // full size beforehand and each thread writes its own slot, and the jthreads are joined at the
  // end of the block, before the entries are compared.
  std::latch go(kCallers);
  std::vector<PackagesState::Shared> entries(kCallers);
  {
    std::vector<std::jthread> callers;
    for (int i = 0; i < kCallers; ++i) {
      callers.emplace_back([&, i] {
        go.arrive_and_wait();
        entries[static_cast<std::size_t>(i)] = state_.load(settings_, io_, client_, events_).value();
      });
    }
  }
  for (const auto& entry : entries) EXPECT_EQ(entry, entries[0]);
  state_.wait_for_refreshes();
  EXPECT_EQ(downloads_, 1);
}

TEST_F(PackagesStateTest, ARefreshDoesNotUndoAClearedCache) {
  // The longer delay leaves time to clear or replace the cache before the refresh begins its work.
  PackagesState slow({.now = [this] { return now_; }, .refresh_delay = 300ms});
  ASSERT_TRUE(slow.load(settings_, io_, client_, events_).has_value());
  // A repository is added or removed while the refresh waits.
  slow.clear_cache();
  slow.wait_for_refreshes();
  EXPECT_EQ(slow.get_cached(), nullptr);
  // The refresh still reports its start and its end, so the front end does not stay in progress,
  // but the background update is left out because its result was not put in the cache.
  EXPECT_EQ(recorder_.names(), (std::vector<std::string>{"package-update-in-progress", "package-update-in-progress"}));

  // A newer build wins over an older refresh the same way.
  ASSERT_TRUE(slow.load(settings_, io_, client_, events_).has_value());
  auto newer = slow.refetch(settings_, io_, client_).value();
  slow.wait_for_refreshes();
  EXPECT_EQ(slow.get_cached(), newer);
}

// A replaced entry is freed off the caller's path; it must still be freed,
// whether replaced by a build or a clear, by the time the state ends.
TEST_F(PackagesStateTest, ReplacedEntriesAreFreedByTheTimeTheStateEnds) {
  // Weak pointers watch the entries without keeping them alive. The shared pointers returned below
  // last for one statement, so after that the state alone decides how long an entry lives.
  std::weak_ptr<const LoadedPackages> replaced, cleared, last;
  {
    PackagesState state({.now = [this] { return now_; }});
    replaced = state.load_with_update(settings_, io_, client_).value();
    cleared = state.refetch(settings_, io_, client_).value();
    state.clear_cache();
    last = state.refetch(settings_, io_, client_).value();
    EXPECT_EQ(state.get_cached(), last.lock());
  }
  // Checked after the block because freeing may still be under way while the state lives; its end
  // is the point by which it must be done.
  EXPECT_TRUE(replaced.expired());
  EXPECT_TRUE(cleared.expired());
  EXPECT_TRUE(last.expired());
}

TEST_F(PackagesStateTest, AnUnreachableServerStillEndsTheRefresh) {
  // A loopback port where no server is expected, so the download fails quickly. All three events
  // still arrive, the entry keeps the one version from the cache file, and the failure goes to the
  // log.
  settings_.vpm.user_repos[0].url = *brumo_vpm::url::Url::parse("http://127.0.0.1:1/index.json");
  ASSERT_TRUE(state_.load(settings_, io_, client_, events_).has_value());
  state_.wait_for_refreshes();
  EXPECT_EQ(recorder_.names().size(), 3u);
  EXPECT_EQ(versions(state_.get_cached()), 1u);
  EXPECT_FALSE(log_.sink().messages(base::LogLevel::Error).empty());
}

}  // namespace
}  // namespace quelb::state
