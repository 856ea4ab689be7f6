// Any byte string given to the data file parser is either refused with a
// FileError or read into a database that writes an image which reads back to
// the same image.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "litedb/file_io/model.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using litedb::file_io::DatabaseFile;
  auto db = DatabaseFile::parse(std::span<const std::uint8_t>(data, size));
  if (!db) {
    (void)db.error().to_string();
    return 0;
  }
  for (const auto& [name, collection] : db->collections) {
    auto query = db->find_all(name);
    while (query.next() != nullptr) {
    }
  }
  auto image = db->to_bytes();
  if (!image) return 0;  // a model beyond the format's limits is refused, not written
  auto again = DatabaseFile::parse(*image);
  if (!again) std::abort();
  auto second = again->to_bytes();
  if (!second || *second != *image) std::abort();
  return 0;
}
