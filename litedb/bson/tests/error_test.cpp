/*
 * Fixes the wording of DbError and FileError exactly, in the debug form and, for FileError, the
 * display form too. Rows pair an error built by a factory function with its expected text. The
 * remaining checks cover the accessors, a copied DbError, the conversion into an I/O error and the
 * one-pointer size of both types.
 */
#include <gtest/gtest.h>

#include "litedb/bson/error.hpp"

namespace litedb::bson {
namespace {

TEST(DbError, DebugTexts) {
  struct Row {
    DbError error;
    std::string text;
  };
  const std::vector<Row> rows = {
      {DbError::eval("Field is invalid here"), "Eval(\"executing: Field is invalid here\")"},
      {DbError::invalid_index_key_type(), "InvalidIndexKeyType"},
      {DbError::index_key_size_exceeded(), "IndexKeySizeExceeded"},
      {DbError::duplicated_index_key("Path", "C:\\p"),
       "DuplicatedIndexKey { index: \"Path\", key: String(\"C:\\\\p\") }"},
      {DbError::index_already_exists("ix"), "IndexAlreadyExists(\"ix\")"},
      {DbError::invalid_field_type("_id", BsonValue::null()), "InvalidFieldType { field: \"_id\", value: Null }"},
  };
  for (const Row& r : rows) EXPECT_EQ(r.error.debug_string(), r.text);

  // The copy below must carry the kind, the index name and the key value, not just the text.
  const DbError e = DbError::duplicated_index_key("i", 5);
  // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): the copy is what is tested.
  const DbError copy = e;  // deep
  EXPECT_EQ(copy.kind(), DbErrorKind::DuplicatedIndexKey);
  EXPECT_EQ(copy.text(), "i");
  EXPECT_EQ(*copy.value().as_int32(), 5);
  // text() includes the "executing: " prefix that eval() puts before the message it is given.
  EXPECT_EQ(DbError::eval("x").text(), "executing: x");
  // Fails the build if a field is added directly to the class, which would make results that carry
  // an error larger.
  static_assert(sizeof(DbError) == sizeof(void*));
}

TEST(FileError, DisplayAndDebugTexts) {
  struct Row {
    FileError error;
    std::string display, debug;
  };
  const std::vector<Row> rows = {
      {FileError::invalid_database(), "Invalid database", "InvalidDatabase"},
      {FileError::invalid_page(7), "Invalid page at 7", "InvalidPage(7)"},
      {FileError::invalid_bson(), "Invalid BSON", "InvalidBson"},
      {FileError::bad_reference(), "Bad reference", "BadReference"},
      {FileError::no_id_index(), "No _id index found for collection", "NoIdIndex"},
      {FileError::expression(ParseError("unexpected token: x: y")), "unexpected token: x: y",
       "Expression(ParseError(\"unexpected token: x: y\"))"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.error.to_string(), r.display);
    EXPECT_EQ(r.error.debug_string(), r.debug);
  }
  const base::IoError io = FileError::no_id_index().into_io_error();
  // The conversion reports InvalidData and takes the display text, not the debug text, as its
  // message.
  EXPECT_EQ(io.kind(), base::IoErrorKind::InvalidData);
  EXPECT_EQ(io.message(), "No _id index found for collection");
  EXPECT_EQ(FileError::invalid_page(3).page(), 3u);
  static_assert(sizeof(FileError) == sizeof(void*));
}

}  // namespace
}  // namespace litedb::bson
