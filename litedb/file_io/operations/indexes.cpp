// Declaring secondary indexes and bringing a database to the ordinal collation.

#include "base/unicode.hpp"
#include "litedb/file_io/detail/index_helper.hpp"
#include "litedb/file_io/detail/index_keys.hpp"
#include "litedb/file_io/model.hpp"

namespace litedb::file_io {
namespace {

// 1 to 31 bytes; a letter or "_" first, then letters, digits, "_" or "$".
bool valid_index_name(std::string_view name) {
  // The limit counts bytes, not letters: sixteen two-byte letters make 32 bytes and are refused.
  if (name.empty() || name.size() > 31 || !base::unicode::is_valid_utf8(name)) return false;
  std::size_t at = 0;
  bool first = true;
  while (at < name.size()) {
    auto decoded = base::unicode::decode_utf8(name, at);
    if (!decoded) return false;
    char32_t c = decoded->code_point;
    // "a$1" passes, while "$a" and "1a" fail on their first character.
    bool ok = first ? (base::unicode::is_letter(c) || c == U'_')
                    : (base::unicode::is_letter(c) || base::unicode::is_digit(c) || c == U'_' || c == U'$');
    if (!ok) return false;
    first = false;
    at += decoded->length;
  }
  return true;
}

}  // namespace

// Misuse by the caller (bad name, unsuitable expression) ends the process; a name clash or a
// document whose key is refused comes back as a DbError. A missing collection is created on the
// way, even if it has no documents yet.
std::expected<bool, DbError> DatabaseFile::ensure_index(std::string_view collection_name, std::string_view name,
                                                        BsonExpression expression, Uniqueness uniqueness) {
  if (!valid_index_name(name)) fatal("invalid index name");
  if (expression.fields.empty() || !expression.is_immutable) fatal("invalid expression");
  if (uniqueness == Uniqueness::Unique && !expression.is_scalar()) {
    fatal("scalar expression is needed for unique index");
  }
  // Every collection already has its "_id" index. This returns before the lookup below, so no
  // collection is created for it.
  if (expression.source == "$._id") return false;

  Collection* collection = find_collection(collection_name);
  if (collection == nullptr) {
    collections.emplace_back(std::string(collection_name), operations::new_collection(index_nodes));
    collection = &collections.back().second;
  }
  // The name alone decides whether the index exists. The same expression text means nothing to do;
  // the uniqueness asked for is not compared.
  if (const CollectionIndex* existing = collection->find_index(name)) {
    if (existing->expression == expression.source) return false;
    return std::unexpected(DbError::index_already_exists(std::string(name)));
  }
  CollectionIndex* created =
      index_helper::add_index(index_nodes, collection->indexes, name, std::move(expression), uniqueness);
  if (created == nullptr) fatal("no free index slot in the collection");

  // Filling either completes or takes the new index out again, so the
  // collection is never left with a partial index.
  const CollectionIndex& id_index = collection->indexes.front();
  // Walks the existing documents through their "_id" nodes. The index list must not grow during
  // this loop, because `created` and `id_index` point into it.
  for (ArenaKey node : index_helper::nodes_in_order(index_nodes, id_index)) {
    DocumentKey document = *index_nodes[node].document;
    auto keys = operations::index_keys(*this, *created, documents[document].value);
    std::optional<DbError> error;
    if (!keys) {
      error = keys.error();
    } else {
      // One document can give several keys, each getting its own node, so a failure may come after
      // some were added.
      for (auto& key : *keys) {
        auto added = index_helper::add_node(index_nodes, documents, *created, std::move(key), document);
        if (!added) {
          error = added.error();
          break;
        }
      }
    }
    if (error) {
      // The new index is the last entry. It leaves the list first, then its nodes are dropped,
      // including those of documents handled before the failure.
      CollectionIndex dropped = std::move(collection->indexes.back());
      collection->indexes.pop_back();
      index_helper::drop_index(index_nodes, documents, collection->indexes.front(), std::move(dropped));
      return std::unexpected(std::move(*error));
    }
  }
  return true;
}

void DatabaseFile::normalize_collation() {
  if (collation_lcid == kOrdinalLcid && collation_sort_options == kOrdinalSortOptions) return;
  collation_lcid = kOrdinalLcid;
  collation_sort_options = kOrdinalSortOptions;
  for (auto& [name, collection] : collections) {
    // Found by name rather than taken as the front entry; the rebuilt list below puts it at the
    // front, where the other operations expect it.
    auto id = std::find_if(collection.indexes.begin(), collection.indexes.end(),
                           [](const CollectionIndex& index) { return index.name == "_id"; });
    if (id == collection.indexes.end()) fatal("no entry found for key");
    std::vector<CollectionIndex> others;
    std::vector<CollectionIndex> kept;
    for (auto& index : collection.indexes) {
      if (&index == &*id) continue;
      others.push_back(std::move(index));
    }
    // Moved out before the assignment, which destroys the old entries and leaves `id` dangling.
    kept.push_back(std::move(*id));
    collection.indexes = std::move(kept);
    // The secondary indexes are not rebuilt here; a caller that needs them again has to call
    // ensure_index.
    for (auto& index : others) {
      index_helper::drop_index(index_nodes, documents, collection.indexes.front(), std::move(index));
    }
    // The "_id" index stays, but in the ordinal order: string ids the old
    // collation sorted otherwise would be missed by every lookup.
    index_helper::relink_in_order(index_nodes, collection.indexes.front());
  }
}

}  // namespace litedb::file_io
