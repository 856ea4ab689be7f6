#pragma once
// The skip lists of the indexes: creating and dropping an index, finding keys,
// adding and unlinking nodes. Keys compare by BsonValue::cmp, whatever collation
// the database declares.

#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "litedb/file_io/model.hpp"

namespace litedb::file_io::index_helper {

// 1 plus the number of trailing one bits of a fresh random value, at most 32.
std::uint8_t random_level();

// Why a value cannot be a key, checked before anything changes: MinValue,
// MaxValue and Document give InvalidIndexKeyType, a key longer than 1023 bytes
// IndexKeySizeExceeded.
std::optional<DbError> check_key(const BsonValue& key);

// Creates an empty index (head and tail sentinels of 32 levels) after the
// existing ones. Its slot is 1 + the highest slot in use, or the lowest free
// one when that would pass 255; nothing when all 256 are taken.
CollectionIndex* add_index(NodeArena& nodes, std::vector<CollectionIndex>& indexes, std::string_view name,
                           BsonExpression expression, Uniqueness uniqueness);

// A node whose key equals `key` (the first met on the way down), or none.
Link find(const NodeArena& nodes, const CollectionIndex& index, const BsonValue& key);

// The first node, in index order, whose key is not below `key`; the tail when
// every key is below it.
ArenaKey lower_bound(const NodeArena& nodes, const CollectionIndex& index, const BsonValue& key);

// Adds a node for `key` after any equal keys and appends it to the document's
// nodes. Key type, size and (in a unique index) duplicates are all checked
// before the lists change, so a failed add leaves the index as it was.
std::expected<ArenaKey, DbError> add_node(NodeArena& nodes, DocumentArena& documents, const CollectionIndex& index,
                                          BsonValue key, DocumentKey document);

// Unlinks a node on every level; the caller has taken it out of the arena.
void remove_node(NodeArena& nodes, const IndexNode& node);

// Removes an index and every node of it from the arena and the documents.
void drop_index(NodeArena& nodes, DocumentArena& documents, const CollectionIndex& id_index, CollectionIndex index);

// Puts the index's nodes back in key order, equal keys in their present order,
// and links them anew on every level they have. For an index whose order
// another string order made.
void relink_in_order(NodeArena& nodes, const CollectionIndex& index);

// The index's nodes along level 0, sentinels excluded.
std::vector<ArenaKey> nodes_in_order(const NodeArena& nodes, const CollectionIndex& index);

// Takes every node of `slot` out of `list` and the arena, without unlinking.
void remove_nodes_of_slot(NodeList& list, NodeArena& nodes, std::uint8_t slot);
// Takes every node of `list` that is in `remove` out of the arena and unlinks it.
void remove_listed_nodes(NodeList& list, const std::vector<ArenaKey>& remove, NodeArena& nodes);

}  // namespace litedb::file_io::index_helper
