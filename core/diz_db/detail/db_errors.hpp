#pragma once
// Used only inside core/diz_db: the storage engine's refusals as this
// component's errors, and the kind of ids new records get.

#include <string>

#include "base/io_error.hpp"
#include "core/diz_db/connection.hpp"
#include "litedb/bson/error.hpp"
#include "litedb/file_io/model.hpp"

namespace brumo_vpm::diz_db::detail {

// New records get ObjectId "_id" values, as the peer's own records have.
inline constexpr litedb::file_io::AutoId kObjectIdKeys = litedb::file_io::AutoId::ObjectId;

// What the engine refused, after `doing` ("adding the project /a"). Every
// refusal comes from what the files hold (a path beyond the index key limit, a
// value the peer stored in an unexpected shape), so it is an error the caller
// reports, never a fault of the program. The connection will not save what the
// refused operation left behind.
inline base::IoError refusal(DizDatabaseConnection& connection, const std::string& doing,
                             const litedb::bson::DbError& error) {
  using litedb::bson::DbErrorKind;
  std::string why;
  switch (error.kind()) {
    case DbErrorKind::IndexKeySizeExceeded: why = "a value is too long for the database's index"; break;
    case DbErrorKind::InvalidIndexKeyType: why = "a value cannot be an index key"; break;
    default: why = "the database refused the change (" + error.debug_string() + ")"; break;
  }
  base::IoError refused(base::IoErrorKind::InvalidData, doing + ": " + why);
  connection.refuse_saving(refused);
  return refused;
}

}  // namespace brumo_vpm::diz_db::detail
