// Inserting, updating and deleting documents together with their index keys.
// Every text and key is evaluated and checked (UTF-8, key type, size,
// uniqueness) before the model changes, so a refused document leaves the
// collection as it was and the database can still be saved; the documents
// before it in the same call stay done. Only a failure after the first change,
// which the checks rule out, marks the database damaged.

#include <algorithm>

#include "litedb/file_io/detail/index_helper.hpp"
#include "litedb/file_io/detail/index_keys.hpp"
#include "litedb/file_io/model.hpp"

namespace litedb::file_io {
namespace {

struct PlannedKeys {
  const CollectionIndex* index;
  std::vector<BsonValue> keys;
};

// Whether any key of `keys` is refused by `index`; `ignore` are nodes about to
// be removed, which do not count as duplicates.
std::optional<DbError> check_keys(const NodeArena& nodes, const CollectionIndex& index,
                                  const std::vector<BsonValue>& keys, const std::vector<ArenaKey>& ignore = {}) {
  for (const auto& key : keys) {
    if (auto bad = index_helper::check_key(key)) return bad;
    if (!index.unique) continue;
    if (auto found = index_helper::find(nodes, index, key);
        found && std::find(ignore.begin(), ignore.end(), *found) == ignore.end()) {
      return DbError::duplicated_index_key(index.name, key);
    }
  }
  return std::nullopt;
}

// A text that is not UTF-8 would leave a file that neither we nor the other
// engine can read; a Linux path may hold any bytes, so this does happen.
std::optional<DbError> check_texts(const BsonDocument& document) {
  auto bad = bson::find_invalid_utf8(document);
  if (!bad) return std::nullopt;
  return DbError::invalid_field_type(std::move(bad->path), *bad->value);
}

}  // namespace

std::expected<std::size_t, DbError> DatabaseFile::insert(std::string_view collection_name,
                                                         std::vector<BsonDocument> input, AutoId auto_id) {
  Collection* collection = find_collection(collection_name);
  if (collection == nullptr) {
    collections.emplace_back(std::string(collection_name), operations::new_collection(index_nodes));
    collection = &collections.back().second;
  }
  for (auto& document : input) {
    if (!document.contains("_id")) {
      document.insert("_id", auto_id == AutoId::ObjectId ? BsonValue(bson::ObjectId::generate())
                                                         : BsonValue(bson::Guid::generate()));
    }
    const BsonValue& id = document.index("_id");
    if (id.is(BsonType::MinValue) || id.is(BsonType::Null) || id.is(BsonType::MaxValue)) {
      fatal("_id is not indexable type");
    }
    if (auto bad = check_texts(document)) return std::unexpected(std::move(*bad));
    BsonValue value(std::move(document));

    std::vector<PlannedKeys> plan;
    for (const auto& index : collection->indexes) {
      auto keys = operations::index_keys(*this, index, value);
      if (!keys) return std::unexpected(keys.error());
      if (auto bad = check_keys(index_nodes, index, *keys)) return std::unexpected(std::move(*bad));
      plan.push_back(PlannedKeys{&index, std::move(*keys)});
    }

    DocumentKey stored = documents.insert(StoredDocument{std::move(value), {}});
    for (auto& planned : plan) {
      for (auto& key : planned.keys) {
        auto added = index_helper::add_node(index_nodes, documents, *planned.index, std::move(key), stored);
        if (!added) {
          damaged_ = true;
          return std::unexpected(added.error());
        }
      }
    }
  }
  return input.size();
}

std::expected<std::size_t, DbError> DatabaseFile::update(std::string_view collection_name,
                                                         std::vector<BsonDocument> input) {
  Collection* collection = find_collection(collection_name);
  if (collection == nullptr) return 0;
  const CollectionIndex& id_index = collection->indexes.front();
  std::size_t updated = 0;
  std::vector<const BsonValue*> keys;  // one index's keys of one document
  for (auto& document : input) {
    const BsonValue& id = document.index("_id");
    if (id.is(BsonType::MinValue) || id.is(BsonType::Null) || id.is(BsonType::MaxValue)) {
      return std::unexpected(DbError::invalid_field_type("_id", id));
    }
    Link id_node = index_helper::find(index_nodes, id_index, id);
    if (!id_node) continue;
    if (auto bad = check_texts(document)) return std::unexpected(std::move(*bad));
    DocumentKey stored = *index_nodes[*id_node].document;
    BsonValue value(std::move(document));

    // New keys per index, evaluated over the new document before anything
    // changes. Old keys match new ones of the same slot by BsonValue equality:
    // kind and payload, so Int32 1 and Int64 1 differ here. Only the keys
    // without a match are copied out, and only indexes that have such keys
    // are planned.
    const NodeList& old_nodes = documents[stored].nodes;
    std::vector<ArenaKey> to_remove;
    std::vector<bool> kept(old_nodes.size(), false);
    std::vector<PlannedKeys> to_add;
    expression::ValueArena arena(expression::Collation{collation_lcid, collation_sort_options});
    for (const auto& index : collection->indexes) {
      if (index.name == "_id") continue;
      if (auto found = operations::index_key_refs(index, value, arena, keys); !found) {
        return std::unexpected(found.error());
      }
      PlannedKeys adding{&index, {}};
      for (const BsonValue* key : keys) {
        bool matched = false;
        for (std::size_t i = 1; i < old_nodes.size(); ++i) {
          const IndexNode& old = index_nodes[old_nodes[i]];
          if (!kept[i] && old.slot == index.slot && BsonValue::eq(old.key, *key)) {
            kept[i] = matched = true;
            break;
          }
        }
        if (!matched) adding.keys.push_back(*key);
      }
      if (!adding.keys.empty()) to_add.push_back(std::move(adding));
    }
    for (std::size_t i = 1; i < old_nodes.size(); ++i) {
      if (!kept[i]) to_remove.push_back(old_nodes[i]);
    }
    for (const auto& planned : to_add) {
      if (auto bad = check_keys(index_nodes, *planned.index, planned.keys, to_remove)) {
        return std::unexpected(std::move(*bad));
      }
    }

    documents[stored].value = std::move(value);
    if (!to_remove.empty()) index_helper::remove_listed_nodes(documents[stored].nodes, to_remove, index_nodes);
    for (auto& planned : to_add) {
      for (auto& key : planned.keys) {
        auto added = index_helper::add_node(index_nodes, documents, *planned.index, std::move(key), stored);
        if (!added) {
          damaged_ = true;
          return std::unexpected(added.error());
        }
      }
    }
    ++updated;
  }
  return updated;
}

std::size_t DatabaseFile::delete_documents(std::string_view collection_name, std::span<const BsonValue> ids) {
  Collection* collection = find_collection(collection_name);
  if (collection == nullptr) return 0;
  const CollectionIndex& id_index = collection->indexes.front();
  std::size_t deleted = 0;
  for (const auto& id : ids) {
    Link node = index_helper::find(index_nodes, id_index, id);
    // MinValue and MaxValue find the sentinels, which belong to no document.
    if (!node || !index_nodes[*node].document) continue;
    StoredDocument stored = documents.take(*index_nodes[*node].document);
    for (ArenaKey key : stored.nodes) {
      IndexNode removed = index_nodes.take(key);
      index_helper::remove_node(index_nodes, removed);
    }
    ++deleted;
  }
  return deleted;
}

}  // namespace litedb::file_io
