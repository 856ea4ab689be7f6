// Reads one generated repository document of about 20 MB (2,000 packages with
// 10 versions each) with our reader into a kept value and into typed records,
// and with boost::json, nlohmann ordered_json and simdjson as references, then
// prints how our two readers compare.
//
// Goals: kept value and typed records each no slower than boost::json::parse,
// both at least 4x faster than nlohmann ordered_json. Each goal is printed
// with its verdict. The first two are judged round by round after the
// benchmarks: each round reads the document once each way, in turn, and the
// ratio is the median of the rounds' own ratios, so a busy spell of the
// machine weighs on both sides alike.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "bench/common/median.hpp"
#include "bench/common/repository_document.hpp"
#include "bench/common/smoke.hpp"
#include "core/json/reader.hpp"
#include "core/json/record.hpp"
#include "core/json/writer.hpp"

namespace json = brumo_vpm::json;

namespace {

// The fixed seed gives the same random sequence in every run, so runs can be compared. A real run
// asks for 2,000 x 10 = 20,000 versions, a smoke run for 20 x 10 = 200.
std::string make_document() {
  std::mt19937 random(42);
  json::Writer w(json::Layout::PrettyLf);
  w.begin_object();
  bench::write_repository_members(
      w, random,
      {.id = "example.generated", .versions_per_package = 10, .packages = bench::sized<std::size_t>(2000, 20)});
  w.end_object();
  return w.take();
}

// Built on the first call and kept until the program ends, so the benchmarks can hold references
// to it. main asks for its size before the benchmarks start, which keeps the generation out of
// their times.
const std::string& document() {
  static const std::string text = make_document();
  return text;
}

// A record resembling a package manifest.
struct Author {
  std::string name;
  std::optional<std::string> email;
  std::optional<std::string> url;
};
using StringMap = std::vector<std::pair<std::string, std::string>>;
struct Manifest {
  std::string name;
  std::string version;
  std::optional<std::string> display_name;
  std::optional<std::string> description;
  std::optional<std::string> url;
  std::optional<std::string> unity;
  // Pairs in document order, without an index: into_map searches them one by one, so adding an
  // entry costs more the longer the list is.
  StringMap dependencies;
  StringMap vpm_dependencies;
  std::optional<Author> author;
};
struct Repository {
  std::optional<std::string> name;
  std::optional<std::string> id;
  std::optional<std::string> url;
  std::optional<std::string> author;
  // Package to its versions, version to its manifest, both in document order. read_repository
  // appends here without looking for an earlier entry of the same key.
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, Manifest>>>> packages;
};

// Makes the callback that fills `out` from a JSON object of strings. It holds `out` by reference,
// so the record must stay in place until the read is over. A repeated key keeps its first place
// and takes the last value: a=1, b=2, a=3 leaves a=3, b=2.
auto into_map(StringMap& out) {
  return [&out](json::Reader& r) -> json::Result<void> {
    return json::read_map(r, [&](std::string_view key, json::Reader& r) -> json::Result<void> {
      auto value = r.read_str();
      if (!value) return std::unexpected(std::move(value.error()));
      for (auto& [k, v] : out) {
        if (k == key) {
          v.assign(*value);
          return {};
        }
      }
      out.emplace_back(std::string(key), std::string(*value));
      return {};
    });
  };
}

// Reads into a local author and hands it over only on success, so a failed read leaves `out` as it
// was.
json::Result<void> read_author(json::Reader& r, std::optional<Author>& out) {
  Author author;
  auto done = json::read_record(r, "Author", {}, json::required("name", json::into(author.name)),
                                json::optional("email", json::into(author.email)),
                                json::optional("url", json::into(author.url)));
  if (!done) return done;
  out = std::move(author);
  return {};
}

// Fills `m` in place, so a failed read can leave it half filled; read_repository then drops the
// whole repository. The author goes through a lambda because read_author takes its target as a
// second argument.
json::Result<void> read_manifest(json::Reader& r, Manifest& m) {
  return json::read_record(
      r, "PackageManifest", {}, json::required("name", json::into(m.name)),
      json::required("version", json::into(m.version)), json::optional("displayName", json::into(m.display_name)),
      json::optional("description", json::into(m.description)), json::optional("url", json::into(m.url)),
      json::optional("unity", json::into(m.unity)), json::optional("dependencies", into_map(m.dependencies)),
      json::optional("vpmDependencies", into_map(m.vpm_dependencies)),
      json::optional("author", [&](json::Reader& r) { return read_author(r, m.author); }));
}

// The callbacks nest as the document does: the repository record, its map of packages, a record
// for each package, its map of versions, and a manifest for each version. An error travels outward
// as their return value.
json::Result<Repository> read_repository(std::string_view text) {
  Repository repo;
  json::Reader r(text);
  auto done = json::read_record(
      r, "Repository", {}, json::optional("name", json::into(repo.name)), json::optional("id", json::into(repo.id)),
      json::optional("url", json::into(repo.url)), json::optional("author", json::into(repo.author)),
      json::optional("packages", [&](json::Reader& r) {
        return json::read_map(r, [&](std::string_view package, json::Reader& r) -> json::Result<void> {
          // This reference stays valid while the package is read, because the next package is
          // appended only afterwards; an append in between could move the elements.
          auto& versions =
              repo.packages.emplace_back(std::string(package), std::vector<std::pair<std::string, Manifest>>{}).second;
          return json::read_record(r, "RemotePackages", {}, json::optional("versions", [&](json::Reader& r) {
                                     return json::read_map(
                                         r, [&](std::string_view version, json::Reader& r) -> json::Result<void> {
                                           // Added empty and then filled in place, which spares
                                           // building the manifest elsewhere and moving it in.
                                           auto& entry = versions.emplace_back(std::string(version), Manifest{});
                                           return read_manifest(r, entry.second);
                                         });
                                   }));
        });
      }));
  if (!done) return std::unexpected(std::move(done.error()));
  return repo;
}

// Freeing a result is not part of reading it: each benchmark frees outside
// the timed region.
template <class T>
void destroy_untimed(benchmark::State& state, T& result) {
  state.PauseTiming();
  {
    // The move empties `result`, and the inner block destroys `dead` before the clock resumes. The
    // caller's `result` still goes out of scope inside the timed region, but has little left to
    // free by then.
    T dead = std::move(result);
  }
  state.ResumeTiming();
}

void BM_OurKeptValue(benchmark::State& state) {
  const auto& text = document();
  for (auto _ : state) {
    json::Reader r(text);
    auto value = r.read_value();
    if (!value) state.SkipWithError(value.error().to_string().c_str());
    benchmark::DoNotOptimize(value);
    destroy_untimed(state, value);
  }
  // Iterations times document size gives the report its bytes per second: 10 iterations over 20 MB
  // count as 200 MB.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_OurKeptValueMonotonic(benchmark::State& state) {
  const auto& text = document();
  for (auto _ : state) {
    // Declared before the value, so that it is destroyed after it: the value's memory comes from
    // this resource. Each iteration starts with a fresh one.
    boost::json::monotonic_resource resource;
    json::Reader r(text);
    auto value = r.read_value(json::DuplicateKeys::LastInPlace, &resource);
    if (!value) state.SkipWithError(value.error().to_string().c_str());
    benchmark::DoNotOptimize(value);
    destroy_untimed(state, value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_OurTypedRecords(benchmark::State& state) {
  const auto& text = document();
  for (auto _ : state) {
    auto repo = read_repository(text);
    if (!repo) state.SkipWithError(repo.error().to_string().c_str());
    benchmark::DoNotOptimize(repo);
    destroy_untimed(state, repo);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_BoostJsonParse(benchmark::State& state) {
  const auto& text = document();
  for (auto _ : state) {
    // This overload throws on malformed text, so there is no result to test as with our own
    // readers.
    auto value = boost::json::parse(text);
    benchmark::DoNotOptimize(value);
    destroy_untimed(state, value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_BoostJsonParseMonotonic(benchmark::State& state) {
  const auto& text = document();
  for (auto _ : state) {
    boost::json::monotonic_resource resource;
    auto value = boost::json::parse(text, &resource);
    benchmark::DoNotOptimize(value);
    destroy_untimed(state, value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_NlohmannOrderedJson(benchmark::State& state) {
  const auto& text = document();
  for (auto _ : state) {
    // ordered_json keeps an object's members in document order, where nlohmann::json would sort
    // them by key. It throws on malformed text too.
    auto value = nlohmann::ordered_json::parse(text);
    benchmark::DoNotOptimize(value);
    destroy_untimed(state, value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_SimdjsonDom(benchmark::State& state) {
  // simdjson may read a little past the end of its input, so the document is copied once, before
  // the timing, into a buffer with the spare bytes this needs.
  const simdjson::padded_string padded(document());
  // One parser serves all iterations and reuses its buffers. The element is a view into them,
  // valid until the next parse, so there is no result to free at the end of an iteration.
  simdjson::dom::parser parser;
  for (auto _ : state) {
    auto element = parser.parse(padded);
    if (element.error()) state.SkipWithError("simdjson failed");
    benchmark::DoNotOptimize(element);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}

// The three repetitions of each benchmark give RatioReporter three times to take the best from.
BENCHMARK(BM_OurKeptValue)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_OurKeptValueMonotonic)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_OurTypedRecords)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_BoostJsonParse)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_BoostJsonParseMonotonic)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_NlohmannOrderedJson)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_SimdjsonDom)->Unit(benchmark::kMillisecond)->Repetitions(3);

// The time of one read, its result freed after the clock stops.
template <class F>
double timed_ms(F&& read) {
  const auto started = std::chrono::steady_clock::now();
  auto result = read();
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  // Takes any result that tests false on failure, as expected and optional do. A failed read ends
  // the program, since the time of a partial read would distort the ratios.
  if (!result) std::abort();
  benchmark::DoNotOptimize(result);
  return ms;
}

// Ratios of our time to boost::json's, not times: 0.80 means ours took four fifths as long. A best
// figure divides the fastest run of each side, and the two may come from different rounds.
struct SideBySide {
  double kept_median = 0, kept_best = 0, typed_median = 0, typed_best = 0;
};

// Needs at least one round: the best figures dereference min_element, which an empty list does not
// allow.
SideBySide side_by_side(int rounds) {
  const auto& text = document();
  auto ours_kept = [&] {
    json::Reader r(text);
    return r.read_value();
  };
  auto ours_typed = [&] { return read_repository(text); };
  // The error-code overload does not throw on malformed text; the optional turns its failure into
  // the empty result that timed_ms tests for.
  auto boost_dom = [&] {
    boost::json::error_code ec;
    auto value = boost::json::parse(text, ec);
    return std::optional<boost::json::value>(ec ? std::nullopt : std::optional(std::move(value)));
  };
  std::vector<double> kept, typed, boost;
  std::vector<double> kept_ratios, typed_ratios;
  for (int round = 0; round < rounds; ++round) {
    double k = 0, t = 0, b = 0;
    // Each side goes first in turn: none always meets the heap as another left it.
    for (int step = 0; step < 3; ++step) {
      // Round 0 runs kept, typed, boost; round 1 typed, boost, kept; round 2 boost, kept, typed;
      // then it starts over. Three rounds put each side first once; of 31, kept goes first in 11
      // and the others in 10 each.
      switch ((round + step) % 3) {  // NOLINT(bugprone-switch-missing-default-case): 0, 1 or 2
        case 0: k = timed_ms(ours_kept); break;
        case 1: t = timed_ms(ours_typed); break;
        case 2: b = timed_ms(boost_dom); break;
      }
    }
    kept.push_back(k);
    typed.push_back(t);
    boost.push_back(b);
    // Both readers are divided by this round's one boost time: 45 ms kept, 30 ms typed and 50 ms
    // boost add 0.90 and 0.60.
    kept_ratios.push_back(k / b);
    typed_ratios.push_back(t / b);
  }
  auto best = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
  return {bench::median(kept_ratios), best(kept) / best(boost), bench::median(typed_ratios), best(typed) / best(boost)};
}

// Keeps each benchmark's best time per iteration over its repetitions for the
// ratios: the machine may be shared, and the best run is the least disturbed.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      // With repetitions the library also reports aggregates such as the mean and the median. They
      // are not single runs, so they stay out, as do runs that ended in an error.
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        // The bare function name, without the suffix for the repetitions, so they all share the
        // key that main looks up.
        const std::string name = run.run_name.function_name;
        const double time = run.GetAdjustedRealTime();
        if (!times.count(name) || time < times[name]) times[name] = time;
      }
    }
    // The base class prints the console table, which this override would otherwise silence.
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  std::printf("document: %.1f MB\n", static_cast<double>(document().size()) / 1e6);
  RatioReporter reporter;
  if (!bench::run_benchmarks(&argc, argv, &reporter)) return 0;
  auto& t = reporter.times;
  auto ratio = [&](const char* a, const char* b) -> double {
    // A benchmark left out by a filter or ended by an error has no entry, and 0 then stands for no
    // ratio. The counts are tested first because t[b] would insert a missing name.
    if (!t.count(a) || !t.count(b) || t[b] == 0) return 0;
    return t[a] / t[b];
  };
  auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
  const int rounds = bench::sized(31, 3);
  const SideBySide rounds_ratio = side_by_side(rounds);
  // Here our time is the divisor, so larger is better: 200 ms against 40 ms gives 5.00 and meets
  // the goal of 4.
  const double nlohmann_kept = ratio("BM_NlohmannOrderedJson", "BM_OurKeptValue");
  const double nlohmann_typed = ratio("BM_NlohmannOrderedJson", "BM_OurTypedRecords");
  std::printf(
      "\nratios (lower is faster); ours against boost::json::parse in %d rounds side by side, the median of "
      "the rounds' ratios (best against best beside it):\n",
      rounds);
  // The verdict uses the unrounded median, so 1.004 prints as 1.00 and still counts as MISSED.
  std::printf("  kept value / boost::json::parse        = %.2f, best %.2f (goal <= 1.0: %s)\n",
              rounds_ratio.kept_median, rounds_ratio.kept_best, verdict(rounds_ratio.kept_median <= 1.0));
  std::printf("  kept value, both monotonic             = %.2f\n",
              ratio("BM_OurKeptValueMonotonic", "BM_BoostJsonParseMonotonic"));
  std::printf("  typed records / boost::json::parse     = %.2f, best %.2f (goal <= 1.0: %s)\n",
              rounds_ratio.typed_median, rounds_ratio.typed_best, verdict(rounds_ratio.typed_median <= 1.0));
  std::printf("  nlohmann ordered_json / kept value     = %.2f (goal >= 4: %s)\n", nlohmann_kept,
              verdict(nlohmann_kept >= 4));
  std::printf("  nlohmann ordered_json / typed records  = %.2f (goal >= 4: %s)\n", nlohmann_typed,
              verdict(nlohmann_typed >= 4));
  std::printf("  kept value / simdjson DOM              = %.2f (reference)\n",
              ratio("BM_OurKeptValue", "BM_SimdjsonDom"));
  // A missed goal shows only in the printed verdict; the exit status stays 0.
  return 0;
}
