#include "core/diz_db/connection.hpp"

#include <span>

#include "base/hash.hpp"
#include "base/hex.hpp"
#include "base/paths.hpp"
#include "base/tasks.hpp"
#include "base/unicode.hpp"
#include "core/utils/file_utils.hpp"
#include "litedb/shared_mutex/shared_mutex.hpp"

namespace brumo_vpm::diz_db {
namespace {

using litedb::file_io::DatabaseFile;

constexpr std::string_view kPathIndex = "Path";
constexpr std::string_view kPathExpression = "$.Path";
// From this many documents a model is freed on a thread of its own.
constexpr std::size_t kDocumentsFreedAside = 1000;

}  // namespace

std::string database_lock_name(const std::filesystem::path& database_path) {
  std::string lowered = base::unicode::to_lower_string(base::paths::to_utf8_lossy(database_path));
  return "Global\\" + base::to_hex(base::Sha1::of(lowered)) + ".Mutex";
}

DizDatabaseConnection::DizDatabaseConnection(DatabaseFile db, std::unique_ptr<litedb::SharedMutex> lock)
    : lock_(std::move(lock)), db_(std::move(db)) {}

DizDatabaseConnection::DizDatabaseConnection(DizDatabaseConnection&&) noexcept = default;

DizDatabaseConnection::~DizDatabaseConnection() {
  // The mutex guards the file, which this connection is done with. The model
  // of a long project list is tens of thousands of small allocations, which
  // take milliseconds to give back (10,000 projects: about 2 ms, as long as
  // the rest of the project list's work past its read and write); the caller
  // does not wait for that. A short list goes at once.
  lock_.reset();
  if (db_.documents.size() >= kDocumentsFreedAside) {
    base::tasks::run_aside([db = std::move(db_)]() mutable { [[maybe_unused]] auto gone = std::move(db); });
  }
}

base::IoResult<DizDatabaseConnection> DizDatabaseConnection::connect(const io::EnvironmentIo& io) {
  auto path = io.resolve(std::string(kDatabaseFile));
  if (!path) return std::unexpected(path.error());
  auto mutex = litedb::SharedMutex::create(database_lock_name(*path));
  if (!mutex) return std::unexpected(mutex.error());
  // From here on every early return drops the lock, which releases the mutex.
  auto lock = std::make_unique<litedb::SharedMutex>(std::move(*mutex));

  DatabaseFile db;
  auto file = io.open(std::string(kDatabaseFile));
  if (file) {
    auto bytes = utils::read_to_end(**file);
    if (!bytes) return std::unexpected(bytes.error());
    file->reset();
    auto parsed = DatabaseFile::parse(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    if (!parsed) return std::unexpected(parsed.error().into_io_error());
    db = std::move(*parsed);
  } else if (file.error().kind() != base::IoErrorKind::NotFound) {
    return std::unexpected(file.error());
  }

  db.normalize_collation();
  auto expression = litedb::file_io::BsonExpression::parse(kPathExpression);
  if (!expression) litedb::file_io::fatal("the path index expression does not parse");
  auto indexed =
      db.ensure_index(kProjectsCollection, kPathIndex, std::move(*expression), litedb::file_io::Uniqueness::NonUnique);
  if (!indexed) {
    // The peer's file can hold a Path the index refuses (a Document, a text
    // beyond the key limit), or its own "Path" index over something else.
    return base::io_error(base::IoErrorKind::InvalidData,
                          "the project database cannot be indexed by path: " + indexed.error().debug_string());
  }
  return DizDatabaseConnection(std::move(db), std::move(lock));
}

void DizDatabaseConnection::refuse_saving(base::IoError why) {
  if (!refused_) refused_ = std::move(why);
}

base::IoResult<void> DizDatabaseConnection::save(const io::EnvironmentIo& io) const {
  if (refused_) return std::unexpected(refused_->with_context("the project database is not saved"));
  auto image = db_.to_bytes();
  if (!image) return std::unexpected(image.error());
  return io.write_atomic(std::string(kDatabaseFile),
                         std::string_view(reinterpret_cast<const char*>(image->data()), image->size()),
                         base::FileSecrecy::Ordinary);
}

}  // namespace brumo_vpm::diz_db
