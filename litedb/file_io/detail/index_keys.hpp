#pragma once
// The index keys an index's expression gives a document.

#include <expected>
#include <vector>

#include "litedb/file_io/model.hpp"

namespace litedb::file_io::operations {

// The distinct keys of `document` (a Document value) for `index`, in order of
// first appearance; a key equal under the index order to an earlier one is
// skipped. A failing evaluation gives DbError Eval.
std::expected<std::vector<BsonValue>, DbError> index_keys(const DatabaseFile& db, const CollectionIndex& index,
                                                          const BsonValue& document);
// The same keys without copies, into `keys` (cleared first): each points into
// `document` or into `arena` (which must use the database's collation) and
// lasts as long as they do.
std::expected<void, DbError> index_key_refs(const CollectionIndex& index, const BsonValue& document,
                                            expression::ValueArena& arena, std::vector<const BsonValue*>& keys);

// The expression of the "_id" index, parsed once per process; each caller gets
// its own copy.
BsonExpression id_expression();

// A new collection holding only its unique "_id" index.
Collection new_collection(NodeArena& nodes);

}  // namespace litedb::file_io::operations
