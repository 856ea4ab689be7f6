// bench_litedb: parse, lookups by Path and to_bytes of a 10,000-project
// database, next to our JSON reader and boost::json::parse on the same
// documents as extended JSON, and the project list's save: every project
// updated one by one between parse and to_bytes. Each benchmark reports its
// throughput over the size of its input and the peak heap it held above what
// was allocated before it started; a summary after the runs holds the goals
// side by side, measured round by round and judged by the median of several
// runs (the best is shown beside it): parse + to_bytes against our JSON
// reader, and parse + 10,000 updates + to_bytes against parse + to_bytes
// (at most 1.5 x). The project list's work through the peer-database
// connection is measured on a file in a temporary folder: open (named mutex,
// read, parse, Path index), every project as a record, LastModified of 100 of
// them touched by path, and a durable save; its goal is at most 2 x parse +
// to_bytes of the same file.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "base/durable_file.hpp"
#include "base/testing/temp_dir.hpp"
#include "bench/common/heap_counter.hpp"
#include "bench/common/median.hpp"
#include "bench/common/smoke.hpp"
#include "core/diz_db/connection.hpp"
#include "core/diz_db/projects.hpp"
#include "core/json/reader.hpp"
#include "litedb/file_io/model.hpp"

namespace {

using litedb::bson::BsonDocument;
using litedb::bson::BsonValue;
using litedb::file_io::DatabaseFile;

const int kProjects = bench::sized(10000, 200);

enum class PathStyle { Windows, Posix };

// Documents shaped like the records of the projects collection.
std::vector<BsonDocument> make_projects(PathStyle style = PathStyle::Windows) {
  std::vector<BsonDocument> docs;
  const char* versions[] = {"2019.4.31f1", "2021.3.45f1", "2022.3.22f1", "6000.0.23f1"};
  for (int i = 0; i < kProjects; ++i) {
    BsonDocument d;
    litedb::bson::ObjectId::Bytes id{};
    for (int b = 0; b < 4; ++b) id[11 - b] = static_cast<std::uint8_t>(i >> (8 * b));
    id[0] = 0x65;
    d.insert("_id", BsonValue(litedb::bson::ObjectId(id)));
    d.insert("Path", BsonValue(style == PathStyle::Windows
                                   ? fmt::format("C:\\Users\\someone\\Projects\\Group{}\\Project number {}", i % 37, i)
                                   : fmt::format("/home/someone/Projects/Group{}/Project number {}", i % 37, i)));
    d.insert("UnityVersion", BsonValue(versions[i % 4]));
    d.insert("CreatedAt", BsonValue(litedb::bson::DateTime(638000000000000000 + std::int64_t{i} * 10000000)));
    d.insert("LastModified", BsonValue(litedb::bson::DateTime(638100000000000000 + std::int64_t{i} * 10000000)));
    d.insert("Type", BsonValue(std::int32_t{i % 10}));
    d.insert("Favorite", BsonValue(i % 7 == 0));
    if (i % 3 == 0) {
      BsonDocument brumo;
      brumo.insert("unity_path", BsonValue("C:\\Program Files\\Unity\\Hub\\Editor\\2022.3.22f1\\Editor\\Unity.exe"));
      brumo.insert("custom_unity_args", BsonValue(litedb::bson::BsonArray{BsonValue("-a"), BsonValue("b")}));
      brumo.insert("cached_unity_version", BsonValue("2022.3.22f1"));
      brumo.insert("is_valid", BsonValue(true));
      d.insert("brumo", BsonValue(std::move(brumo)));
    }
    docs.push_back(std::move(d));
  }
  return docs;
}

struct Data {
  std::vector<std::uint8_t> image;
  std::string json;
  std::vector<BsonValue> paths;
};

// The extended-JSON form of a project document, built as a JSON value.
boost::json::value to_json_value(const BsonValue& value) {
  using litedb::bson::BsonType;
  switch (value.type()) {
    case BsonType::ObjectId: {
      std::string hex;
      for (auto b : value.as_object_id()->bytes()) hex += fmt::format("{:02x}", b);
      return boost::json::object{{"$oid", hex}};
    }
    case BsonType::DateTime: return boost::json::object{{"$date", value.as_date_time()->to_string() + "Z"}};
    case BsonType::String: return boost::json::string(*value.as_string());
    case BsonType::Int32: return *value.as_int32();
    case BsonType::Boolean: return *value.as_boolean();
    case BsonType::Array: {
      boost::json::array out;
      for (const auto& item : *value.as_array()) out.push_back(to_json_value(item));
      return out;
    }
    case BsonType::Document: {
      boost::json::object out;
      for (const auto& entry : *value.as_document()) out[entry.key] = to_json_value(entry.value);
      return out;
    }
    default: return nullptr;
  }
}

const Data& data() {
  static const Data d = [] {
    Data out;
    auto docs = make_projects();
    boost::json::array all;
    for (const auto& doc : docs) {
      all.push_back(to_json_value(BsonValue(doc)));
      out.paths.push_back(doc.index("Path"));
    }
    out.json = boost::json::serialize(all);
    DatabaseFile db;
    auto path = litedb::expression::BsonExpression::parse("$.Path");
    if (!path || !db.ensure_index("projects", "Path", std::move(*path), litedb::file_io::Uniqueness::NonUnique) ||
        !db.insert("projects", std::move(docs), litedb::file_io::AutoId::ObjectId)) {
      std::abort();
    }
    auto image = db.to_bytes();
    if (!image) std::abort();
    out.image = std::move(*image);
    return out;
  }();
  return d;
}

// Peak heap above the level at the start of each iteration, the largest seen.
class PeakMemory {
 public:
  void start() { base_ = bench::reset_heap_peak(); }
  void stop() { peak_ = std::max(peak_, bench::heap_peak() - base_); }
  void report(benchmark::State& state) { state.counters["peak_MB"] = static_cast<double>(peak_) / (1024.0 * 1024.0); }

 private:
  std::size_t base_ = 0;
  std::size_t peak_ = 0;
};

void BM_Parse(benchmark::State& state) {
  const Data& d = data();
  PeakMemory memory;
  for (auto _ : state) {
    memory.start();
    auto db = DatabaseFile::parse(d.image);
    benchmark::DoNotOptimize(db);
    memory.stop();
  }
  memory.report(state);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.image.size()));
}

void BM_ToBytes(benchmark::State& state) {
  const Data& d = data();
  auto db = DatabaseFile::parse(d.image);
  PeakMemory memory;
  for (auto _ : state) {
    memory.start();
    auto image = db->to_bytes();
    benchmark::DoNotOptimize(image);
    memory.stop();
  }
  memory.report(state);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.image.size()));
}

void BM_ParseAndWrite(benchmark::State& state) {
  const Data& d = data();
  PeakMemory memory;
  for (auto _ : state) {
    memory.start();
    auto db = DatabaseFile::parse(d.image);
    auto image = db->to_bytes();
    benchmark::DoNotOptimize(image);
    memory.stop();
  }
  memory.report(state);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.image.size()));
}

void BM_LookupEveryPath(benchmark::State& state) {
  const Data& d = data();
  auto db = DatabaseFile::parse(d.image);
  for (auto _ : state) {
    std::size_t found = 0;
    for (const auto& path : d.paths) {
      auto query = db->find_by_index("projects", "Path", path);
      while (query.next() != nullptr) ++found;
    }
    if (found != d.paths.size()) state.SkipWithError("a project was not found");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * d.paths.size()));
}

void BM_JsonParse(benchmark::State& state) {
  const Data& d = data();
  PeakMemory memory;
  for (auto _ : state) {
    memory.start();
    boost::json::error_code ec;
    auto value = boost::json::parse(d.json, ec);
    if (ec) state.SkipWithError(ec.message().c_str());
    benchmark::DoNotOptimize(value);
    memory.stop();
  }
  memory.report(state);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.json.size()));
}

void BM_OurJsonParse(benchmark::State& state) {
  const Data& d = data();
  PeakMemory memory;
  for (auto _ : state) {
    memory.start();
    auto value = brumo_vpm::json::parse_value(d.json);
    if (!value) state.SkipWithError("the JSON did not parse");
    benchmark::DoNotOptimize(value);
    memory.stop();
  }
  memory.report(state);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.json.size()));
}

// What saving the project list does: every project read, one field changed,
// each written back by its own update, then the whole file.
void update_every_project(DatabaseFile& db) {
  std::vector<BsonDocument> projects;
  auto all = db.find_all("projects");
  while (const BsonDocument* project = all.next()) projects.push_back(*project);
  for (auto& project : projects) {
    const auto* modified = project.index("LastModified").as_date_time();
    project.insert("LastModified", BsonValue(litedb::bson::DateTime(modified->ticks() + 10000000)));
    std::vector<BsonDocument> one;
    one.push_back(std::move(project));
    auto updated = db.update("projects", std::move(one));
    if (!updated || *updated != 1) std::abort();
  }
}

void BM_ParseUpdateAllAndWrite(benchmark::State& state) {
  const Data& d = data();
  for (auto _ : state) {
    auto db = DatabaseFile::parse(d.image);
    update_every_project(*db);
    auto image = db->to_bytes();
    benchmark::DoNotOptimize(image);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kProjects));
}

// The project list's database: the same projects under this platform's paths,
// as a diz.liteDb in a folder of its own.
struct ProjectListFile {
  base::testing::TempDir dir;
  brumo_vpm::io::DefaultEnvironmentIo io{dir.path()};
  std::vector<std::uint8_t> image;
  std::vector<std::string> touched;  // the 100 paths whose LastModified changes

  ProjectListFile() {
    DatabaseFile db;
    auto path = litedb::expression::BsonExpression::parse("$.Path");
    auto projects = make_projects(PathStyle::Posix);
    for (std::size_t i = 0; i < projects.size(); i += projects.size() / 100) {
      touched.push_back(*projects[i].index("Path").as_string());
    }
    if (!path || !db.ensure_index("projects", "Path", std::move(*path), litedb::file_io::Uniqueness::NonUnique) ||
        !db.insert("projects", std::move(projects), litedb::file_io::AutoId::ObjectId)) {
      std::abort();
    }
    auto bytes = db.to_bytes();
    if (!bytes) std::abort();
    image = std::move(*bytes);
    reset();
  }
  // Puts the original file back, so every run starts from the same bytes.
  void reset() {
    if (!base::write_file_durably(dir / "diz.liteDb", image, base::FileSecrecy::Ordinary)) std::abort();
  }
};

ProjectListFile& project_list_file() {
  static ProjectListFile file;
  return file;
}

// Open, list every project as a record, touch 100 by path, save.
void project_list_work(ProjectListFile& file) {
  namespace diz = brumo_vpm::diz_db;
  auto connection = diz::DizDatabaseConnection::connect(file.io);
  if (!connection) std::abort();
  auto records = diz::get_projects(*connection);
  if (records.size() != static_cast<std::size_t>(kProjects)) std::abort();
  benchmark::DoNotOptimize(records);
  for (const auto& path : file.touched) {
    if (!diz::update_project_last_modified(*connection, path)) std::abort();
  }
  if (!connection->save(file.io)) std::abort();
}

void BM_ProjectListWork(benchmark::State& state) {
  ProjectListFile& file = project_list_file();
  for (auto _ : state) {
    project_list_work(file);
    state.PauseTiming();
    file.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.image.size()));
}

BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupEveryPath)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAndWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseUpdateAllAndWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjectListWork)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OurJsonParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonParse)->Unit(benchmark::kMillisecond);

struct Measured {
  std::vector<double> samples;
  std::size_t peak = 0;
  std::size_t allocations = 0;

  template <class F>
  void run(F&& work) {
    std::size_t before = bench::reset_heap_peak();
    std::size_t allocated_before = bench::heap_allocations();
    auto started = std::chrono::steady_clock::now();
    work();
    samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    peak = std::max(peak, bench::heap_peak() - before);
    allocations = bench::heap_allocations() - allocated_before;
  }
  // The fastest run: the machine may be busy.
  double best() const { return *std::min_element(samples.begin(), samples.end()); }
  // The middle run: what a caller sees in the long run, heap churn included.
  double median() const { return bench::median(samples); }
};

const int kRounds = bench::sized(15, 2);

void print_summary() {
  const Data& d = data();
  auto db = DatabaseFile::parse(d.image);
  Measured parse, write, both, updated, ours, boost_json, list_both, list_work;
  ProjectListFile& list_file = project_list_file();
  // Round by round, so a busy spell of the machine weighs on every figure
  // alike rather than on one of them.
  for (int round = 0; round < kRounds; ++round) {
    parse.run([&] { benchmark::DoNotOptimize(DatabaseFile::parse(d.image)); });
    write.run([&] { benchmark::DoNotOptimize(db->to_bytes()); });
    both.run([&] {
      auto parsed = DatabaseFile::parse(d.image);
      benchmark::DoNotOptimize(parsed->to_bytes());
    });
    updated.run([&] {
      auto parsed = DatabaseFile::parse(d.image);
      update_every_project(*parsed);
      benchmark::DoNotOptimize(parsed->to_bytes());
    });
    list_both.run([&] {
      auto parsed = DatabaseFile::parse(list_file.image);
      benchmark::DoNotOptimize(parsed->to_bytes());
    });
    list_work.run([&] { project_list_work(list_file); });
    list_file.reset();
    ours.run([&] { benchmark::DoNotOptimize(brumo_vpm::json::parse_value(d.json)); });
    boost_json.run([&] {
      boost::json::error_code ec;
      benchmark::DoNotOptimize(boost::json::parse(d.json, ec));
    });
  }
  auto mib = [](std::size_t n) { return static_cast<double>(n) / (1 << 20); };
  auto rate = [&](std::size_t bytes, const Measured& m) { return mib(bytes) / (m.best() / 1e3); };
  std::printf("\n%d projects: database file %.1f MiB, JSON %.1f MiB (best of %d rounds)\n", kProjects,
              mib(d.image.size()), mib(d.json.size()), kRounds);
  auto line = [&](const char* what, const Measured& m, std::size_t bytes) {
    std::printf("%-20s %7.1f ms (median %5.1f)  %7.1f MiB/s  peak %6.1f MiB  %7zu allocations\n", what, m.best(),
                m.median(), rate(bytes, m), mib(m.peak), m.allocations);
  };
  line("parse:", parse, d.image.size());
  line("to_bytes:", write, d.image.size());
  line("parse + to_bytes:", both, d.image.size());
  line("+ every update:", updated, d.image.size());
  line("project list work:", list_work, list_file.image.size());
  line("our JSON reader:", ours, d.json.size());
  line("boost::json::parse:", boost_json, d.json.size());
  auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
  const double against_ours = both.median() / ours.median();
  const double with_updates = updated.median() / both.median();
  const double list = list_work.median() / list_both.median();
  std::printf(
      "ratio (parse + to_bytes) / (our JSON parse): best %.2f, median %.2f (goal < 1: %s); against "
      "boost::json::parse: best %.2f, median %.2f\n",
      both.best() / ours.best(), against_ours, verdict(against_ours < 1), both.best() / boost_json.best(),
      both.median() / boost_json.median());
  std::printf("ratio (parse + %d updates + to_bytes) / (parse + to_bytes): best %.2f, median %.2f (goal <= 1.5: %s)\n",
              kProjects, updated.best() / both.best(), with_updates, verdict(with_updates <= 1.5));
  std::printf(
      "ratio (open + list + %zu touched + save) / (parse + to_bytes of that file): best %.2f, median %.2f "
      "(goal <= 2: %s)\n",
      list_file.touched.size(), list_work.best() / list_both.best(), list, verdict(list <= 2));
}

}  // namespace

int main(int argc, char** argv) {
  data();
  if (!bench::run_benchmarks(&argc, argv)) return 0;
  print_summary();
  return 0;
}
