/*
 * Runs an index's expression on a document to get its keys, and builds the "_id" index that a new
 * collection starts with. The keys are first collected as pointers into the document or the
 * evaluation arena; callers that need them longer get copies.
 */
#include "litedb/file_io/detail/index_keys.hpp"

#include "litedb/file_io/detail/index_helper.hpp"

namespace litedb::file_io::operations {

std::expected<void, DbError> index_key_refs(const CollectionIndex& index, const BsonValue& document,
                                            expression::ValueArena& arena, std::vector<const BsonValue*>& keys) {
  keys.clear();
  // With `unparsed` set, the expression is never run and the stored error is reported as an
  // evaluation failure.
  if (index.unparsed) {
    return std::unexpected(DbError::eval("index " + index.name + ": " + index.unparsed->message()));
  }
  // An index over a field has one key per document: no sequence to walk.
  if (index.bson_expression.is_scalar()) {
    auto key = index.bson_expression.execute_scalar(arena, document);
    if (!key) return std::unexpected(std::move(key.error()));
    keys.push_back(*key);
    return {};
  }
  auto sequence = index.bson_expression.execute(arena, document);
  for (auto& item : sequence) {
    if (!item) return std::unexpected(std::move(item.error()));
    const BsonValue* value = &*item;
    bool seen = false;
    for (const BsonValue* key : keys) {
      // Values 1, 2, 1 give the keys 1, 2. This is the comparison the skip list uses, so a
      // document cannot collide with its own repeated value in a unique index.
      if (BsonValue::cmp(*key, *value) == 0) {
        seen = true;
        break;
      }
    }
    if (!seen) keys.push_back(value);
  }
  return {};
}

std::expected<std::vector<BsonValue>, DbError> index_keys(const DatabaseFile& db, const CollectionIndex& index,
                                                          const BsonValue& document) {
  expression::ValueArena arena(expression::Collation{db.collation_lcid, db.collation_sort_options});
  std::vector<const BsonValue*> refs;
  if (auto found = index_key_refs(index, document, arena, refs); !found)
    return std::unexpected(std::move(found.error()));
  std::vector<BsonValue> keys;
  keys.reserve(refs.size());
  // Copying is required: the pointers may lead into the local arena, which ends with this
  // function.
  for (const BsonValue* key : refs) keys.push_back(*key);
  return keys;
}

BsonExpression id_expression() {
  static const BsonExpression parsed = [] {
    auto e = BsonExpression::parse("$._id");
    if (!e) fatal("the \"_id\" expression does not parse");
    return std::move(*e);
  }();
  return parsed.clone();
}

Collection new_collection(NodeArena& nodes) {
  Collection collection;
  // The result needs no check, because an empty index list always has slot 0 free.
  index_helper::add_index(nodes, collection.indexes, "_id", id_expression(), Uniqueness::Unique);
  return collection;
}

}  // namespace litedb::file_io::operations
