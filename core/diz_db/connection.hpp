#pragma once
// The peer's project database, diz.liteDb in the data folder, and the one way
// this program reads or changes it. A connection takes the database's
// machine-wide named mutex, reads the whole file into memory, brings it to the
// ordinal collation and makes sure "projects" has its "Path" index. Operations
// change the database in memory only; save() writes a complete new image in
// one durable whole-file write; dropping the connection releases the mutex.
//
// The records and their operations: projects.hpp (the project list) and
// unity_versions.hpp (the known Unity editors).
//
// Connections are held for one command or task. The mutex is machine-wide and
// not recursive, so a thread that holds a connection never opens a second one:
// that connect would wait for ever.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/io_error.hpp"
#include "core/io/environment_io.hpp"
#include "litedb/file_io/model.hpp"

namespace litedb {
class SharedMutex;
}

namespace brumo_vpm::diz_db {

inline constexpr std::string_view kDatabaseFile = "diz.liteDb";
inline constexpr std::string_view kProjectsCollection = "projects";
inline constexpr std::string_view kUnityVersionsCollection = "unityVersions";

// "Global\" + the SHA-1 of the lower-cased full path of the database file as 40
// lower-case hex digits + ".Mutex". Paths that differ only in letter case name
// one mutex.
std::string database_lock_name(const std::filesystem::path& database_path);

class DizDatabaseConnection {
 public:
  // Waits, without a time limit, for the database's mutex, then reads
  // diz.liteDb from the root of `io` (a missing one is an empty database).
  // A file that does not parse is InvalidData; a stored "Path" that cannot be
  // indexed is InvalidData too. Nothing is written.
  static base::IoResult<DizDatabaseConnection> connect(const io::EnvironmentIo& io);

  DizDatabaseConnection(DizDatabaseConnection&&) noexcept;
  DizDatabaseConnection& operator=(DizDatabaseConnection&&) = delete;
  DizDatabaseConnection(const DizDatabaseConnection&) = delete;
  DizDatabaseConnection& operator=(const DizDatabaseConnection&) = delete;
  // Releases the mutex, then frees the database (a large one on a thread of
  // its own). Never writes.
  ~DizDatabaseConnection();

  // Writes the whole in-memory database as a new diz.liteDb: into a sibling
  // file, synced, renamed over the old one. On failure the old file stays as it
  // was and the connection may save again (unless saving was refused).
  base::IoResult<void> save(const io::EnvironmentIo& io) const;

  const litedb::file_io::DatabaseFile& database() const { return db_; }
  litedb::file_io::DatabaseFile& database() { return db_; }

  // An operation that the database refused part-way leaves in memory what no
  // operation meant; from then on save() refuses with `why`, so the file stays
  // as it was. The connection is still good for reading.
  void refuse_saving(base::IoError why);

 private:
  DizDatabaseConnection(litedb::file_io::DatabaseFile db, std::unique_ptr<litedb::SharedMutex> lock);

  std::unique_ptr<litedb::SharedMutex> lock_;
  litedb::file_io::DatabaseFile db_;
  std::optional<base::IoError> refused_;
};

}  // namespace brumo_vpm::diz_db
