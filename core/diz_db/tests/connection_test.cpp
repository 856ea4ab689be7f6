/*
 * Checks how a database connection is opened, saved and released, using real files in temporary
 * folders. Most tests put a file in place, connect through an environment I/O object, and then
 * compare the in-memory database or the file's bytes with what was there before. Between them they
 * pin down that connecting leaves the file alone, that a save is what changes it, and that one
 * connection at a time holds the mutex. Failures are produced with damaged or unsuitable files, or
 * with an I/O wrapper that fails a chosen operation.
 */
#include "core/diz_db/connection.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/temp_dir.hpp"
#include "base/testing/wait.hpp"
#include "core/diz_db/tests/fixtures.hpp"
#include "core/io/temporary_entry.hpp"
#include "core/io/testing/faulty_environment_io.hpp"

namespace brumo_vpm::diz_db {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using base::testing::TempDir;
using litedb::file_io::DatabaseFile;
using testing::count_documents;
using testing::index_names;

TEST(DizDatabaseConnection, LockNameIsTheDigestOfTheLowerCasedPath) {
  EXPECT_EQ(database_lock_name("C:\\Users\\A\\AppData\\Local\\DEZavuVereridAvudavodi\\diz.liteDb"),
            "Global\\ff54c7a10474ceca0fb4be296d344dd86dd978cf.Mutex");
  EXPECT_EQ(database_lock_name("/home/u/.local/share/DEZavuVereridAvudavodi/diz.liteDb"),
            "Global\\3ef7bf9ee2c7abebad184db38d34c6f55db52e57.Mutex");
  // Paths that differ only in letter case must share one lock name, even where the file system
  // tells them apart.
  EXPECT_EQ(database_lock_name("/HOME/U/.local/share/DEZavuVereridAvudavodi/diz.liteDb"),
            database_lock_name("/home/u/.local/share/dezavuvereridavudavodi/diz.litedb"));
  // The length does not depend on the path: 7 characters of "Global\", 40 hex digits and 6 of
  // ".Mutex" make 53, even for a path of two characters.
  EXPECT_EQ(database_lock_name("/x").size(), 53u);
}

TEST(DizDatabaseConnection, WithoutAFileTheDatabaseIsEmptyUntilSaved) {
  TempDir dir;
  io::DefaultEnvironmentIo io(dir.path());
  {
    auto connection = DizDatabaseConnection::connect(io);
    ASSERT_TRUE(connection.has_value()) << connection.error().describe();
    // Connecting alone creates the collection's "Path" index in memory; the next check shows that
    // this has not created a file.
    EXPECT_EQ(index_names(connection->database(), kProjectsCollection), (std::vector<std::string>{"_id", "Path"}));
    EXPECT_FALSE(fs::exists(dir / "diz.liteDb"));
    ASSERT_TRUE(connection->save(io).has_value());
  }
  auto saved = testing::parse_file(dir / "diz.liteDb");
  EXPECT_EQ(index_names(saved, kProjectsCollection), (std::vector<std::string>{"_id", "Path"}));
}

// Files of zero bytes up to 8191 bytes in length open as an empty database instead of being
// refused as damaged.
TEST(DizDatabaseConnection, AnEmptyOrShortFileIsAnEmptyDatabase) {
  for (std::size_t size : {std::size_t{0}, std::size_t{100}, std::size_t{8191}}) {
    SCOPED_TRACE(size);
    TempDir dir;
    dir.write("diz.liteDb", std::string(size, '\0'));
    io::DefaultEnvironmentIo io(dir.path());
    auto connection = DizDatabaseConnection::connect(io);
    ASSERT_TRUE(connection.has_value()) << connection.error().describe();
    EXPECT_EQ(count_documents(connection->database(), kProjectsCollection), 0u);
  }
}

TEST(DizDatabaseConnection, ThePeersFilesAreOrdinalInMemoryAndOnDiskOnlyAfterSave) {
  // One stored with the collation of an en-US machine, one already ordinal.
  for (std::string_view fixture : {"projects.liteDb", "projects-ordinal.liteDb"}) {
    SCOPED_TRACE(fixture);
    TempDir dir;
    testing::copy_fixture(fixture, dir.path());
    // Kept as raw bytes, so the later comparison would notice any write made by connecting, even
    // one that left the documents equal.
    std::string before = dir.read("diz.liteDb");
    io::DefaultEnvironmentIo io(dir.path());
    auto connection = DizDatabaseConnection::connect(io);
    ASSERT_TRUE(connection.has_value()) << connection.error().describe();
    const DatabaseFile& db = connection->database();
    EXPECT_EQ(db.collation_lcid, DatabaseFile::kOrdinalLcid);
    EXPECT_EQ(index_names(db, kProjectsCollection), (std::vector<std::string>{"_id", "Path"}));
    EXPECT_EQ(count_documents(db, kProjectsCollection), 30u);
    EXPECT_EQ(count_documents(db, kUnityVersionsCollection), 3u);
    EXPECT_EQ(dir.read("diz.liteDb"), before);

    ASSERT_TRUE(connection->save(io).has_value());
    auto saved = testing::parse_file(dir / "diz.liteDb");
    // The fixture is parsed again from its own location, because the copy in the temporary folder
    // has just been overwritten. The save may change the collation, but the user version and the
    // documents of both collections must come through as they were.
    auto original = testing::parse_fixture(fixture);
    EXPECT_EQ(saved.collation_lcid, DatabaseFile::kOrdinalLcid);
    EXPECT_EQ(saved.user_version, original.user_version);
    EXPECT_TRUE(testing::same_documents(saved, original, kProjectsCollection));
    EXPECT_TRUE(testing::same_documents(saved, original, kUnityVersionsCollection));
  }
}

TEST(DizDatabaseConnection, ASecondConnectWaitsUntilTheFirstIsGone) {
  TempDir dir;
  io::DefaultEnvironmentIo io(dir.path());
  // Held in an optional so that reset can destroy the connection in the middle of the test, while
  // the second attempt is waiting.
  auto first = std::make_optional(DizDatabaseConnection::connect(io));
  ASSERT_TRUE(first->has_value());
  std::atomic<bool> connected = false;
  // The second connect runs on its own thread because it blocks until the first connection is
  // gone, and this thread has to stay free to release it.
  auto second = std::async(std::launch::async, [&] {
    auto connection = DizDatabaseConnection::connect(io);
    connected = true;
    return connection.has_value();
  });
  // The pause gives the second thread time to connect wrongly. A slow machine cannot make the
  // check fail, since the second connect has to wait for as long as first lives.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(connected);
  first.reset();
  EXPECT_TRUE(second.get());
}

// A large database is freed on a thread of its own once the mutex is
// released; either way the next connection gets the mutex at once and reads
// what was saved.
TEST(DizDatabaseConnection, ADroppedConnectionReleasesTheMutexWhateverItsSize) {
  for (std::size_t projects : {std::size_t{3}, std::size_t{2500}}) {
    SCOPED_TRACE(projects);
    TempDir dir;
    io::DefaultEnvironmentIo io(dir.path());
    {
      // The connection is destroyed at the end of this block. The connect after it runs on the
      // same thread and would otherwise wait for a mutex that its own thread keeps.
      auto connection = DizDatabaseConnection::connect(io);
      ASSERT_TRUE(connection.has_value()) << connection.error().describe();
      std::vector<litedb::bson::BsonDocument> documents(projects);
      for (std::size_t i = 0; i < projects; ++i) {
        documents[i].insert("Path", litedb::bson::BsonValue("/projects/" + std::to_string(i)));
      }
      ASSERT_TRUE(connection->database()
                      .insert(kProjectsCollection, std::move(documents), litedb::file_io::AutoId::ObjectId)
                      .has_value());
      ASSERT_TRUE(connection->save(io).has_value());
    }
    auto next = DizDatabaseConnection::connect(io);
    ASSERT_TRUE(next.has_value()) << next.error().describe();
    EXPECT_EQ(count_documents(next->database(), kProjectsCollection), projects);
  }
}

TEST(DizDatabaseConnection, AFileThatDoesNotParseIsInvalidDataAndReleasesTheMutex) {
  TempDir dir;
  testing::copy_fixture("corrupt/encrypted.liteDb", dir.path());
  io::DefaultEnvironmentIo io(dir.path());
  auto connection = DizDatabaseConnection::connect(io);
  ASSERT_FALSE(connection.has_value());
  EXPECT_EQ(connection.error().kind(), base::IoErrorKind::InvalidData);

  // With the unreadable file gone, the next connect can succeed, so its outcome depends only on
  // whether the failed attempt let go of the mutex. The connection variable is still alive here
  // but holds just the error.
  fs::remove(dir / "diz.liteDb");
  auto again = std::async(std::launch::async, [&] { return DizDatabaseConnection::connect(io).has_value(); });
  ASSERT_EQ(again.wait_for(base::testing::kPatience), std::future_status::ready);
  EXPECT_TRUE(again.get());
}

TEST(DizDatabaseConnection, AnOpenOrReadFailureOtherThanMissingIsTheAnswer) {
  TempDir dir;
  testing::copy_fixture("projects.liteDb", dir.path());
  for (auto op : {io::testing::IoOp::Open, io::testing::IoOp::Read}) {
    SCOPED_TRACE(io::testing::to_string(op));
    // A new wrapper for each round keeps the faults apart, so the read round is not stopped by the
    // failing open of the round before.
    io::testing::FaultyEnvironmentIo io(std::make_shared<io::DefaultEnvironmentIo>(dir.path()));
    io.fail(op, base::IoError(base::IoErrorKind::Other, "device gone"), "diz.liteDb");
    auto connection = DizDatabaseConnection::connect(io);
    ASSERT_FALSE(connection.has_value());
    // The message arrives unchanged, which shows that the failure was passed on and not taken for
    // a missing file, which would have opened as an empty database.
    EXPECT_EQ(connection.error().message(), "device gone");
  }
}

TEST(DizDatabaseConnection, APathTheIndexCannotHoldIsAnErrorNotAFault) {
  TempDir dir;
  DatabaseFile db;
  litedb::bson::BsonDocument project;
  project.insert("Path", litedb::bson::BsonValue("/" + std::string(2000, 'p')));
  // This database is built without a "Path" index, so it accepts the 2000-character path. The
  // trouble starts only when connecting adds the index.
  ASSERT_TRUE(db.insert(kProjectsCollection, {project}, litedb::file_io::AutoId::ObjectId).has_value());
  testing::write_database(db, dir / "diz.liteDb");
  std::string before = dir.read("diz.liteDb");

  io::DefaultEnvironmentIo io(dir.path());
  auto connection = DizDatabaseConnection::connect(io);
  ASSERT_FALSE(connection.has_value());
  EXPECT_EQ(connection.error().kind(), base::IoErrorKind::InvalidData);
  EXPECT_NE(connection.error().message().find("cannot be indexed by path"), std::string::npos);
  // The refused connect must leave the file exactly as it was, so no data is lost by trying.
  EXPECT_EQ(dir.read("diz.liteDb"), before);
}

TEST(DizDatabaseConnection, AFailedSaveLeavesTheOldFileAndMayBeRetried) {
  TempDir dir;
  testing::copy_fixture("projects.liteDb", dir.path());
  std::string before = dir.read("diz.liteDb");
  for (auto op : {io::testing::IoOp::Write, io::testing::IoOp::Sync, io::testing::IoOp::Rename}) {
    SCOPED_TRACE(io::testing::to_string(op));
    io::testing::FaultyEnvironmentIo io(std::make_shared<io::DefaultEnvironmentIo>(dir.path()));
    auto connection = DizDatabaseConnection::connect(io);
    ASSERT_TRUE(connection.has_value()) << connection.error().describe();
    // The fault is set after connecting, so it strikes the save, and it is limited to one
    // occurrence, so the second save on the same connection can succeed.
    io.fail(op, base::IoError(base::IoErrorKind::Other, "disk full"), "", 1);
    auto saved = connection->save(io);
    ASSERT_FALSE(saved.has_value());
    // Whether the write, the sync or the rename fails, the old file must still be there byte for
    // byte.
    EXPECT_EQ(dir.read("diz.liteDb"), before);
    // The database alone, beside the folder of the records of temporary files, which holds none.
    EXPECT_TRUE(fs::is_empty(dir / io::kUnfinishedFolder));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
    // The retry uses the same connection, which shows that a failed save leaves the in-memory
    // database intact and ready to be written again.
    ASSERT_TRUE(connection->save(io).has_value());
    EXPECT_EQ(testing::parse_file(dir / "diz.liteDb").collation_lcid, DatabaseFile::kOrdinalLcid);
    // The next round starts from the peer's file again.
    testing::copy_fixture("projects.liteDb", dir.path());
  }
}

}  // namespace
}  // namespace brumo_vpm::diz_db
