// Reading documents along one index between two keys.

#include "litedb/file_io/detail/index_helper.hpp"
#include "litedb/file_io/model.hpp"

namespace litedb::file_io {
IndexQuery DatabaseFile::find_all(std::string_view collection) const {
  return IndexQuery(*this, collection, "_id", BsonValue::min_value(), BsonValue::max_value());
}

IndexQuery DatabaseFile::find_by_index(std::string_view collection, std::string_view index,
                                       const BsonValue& key) const {
  return IndexQuery(*this, collection, index, key, key);
}

IndexQuery::IndexQuery(const DatabaseFile& database, std::string_view collection, std::string_view index,
                       BsonValue minimum, BsonValue maximum)
    : database_(&database),
      collection_(collection),
      index_(index),
      minimum_(std::move(minimum)),
      maximum_(std::move(maximum)) {}

void IndexQuery::start() {
  state_ = State::Finished;
  if (BsonValue::cmp(maximum_, minimum_) < 0) return;
  const Collection* collection = database_->find_collection(collection_);
  if (collection == nullptr) return;
  const CollectionIndex* index = collection->find_index(index_);
  if (index == nullptr) fatal("no entry found for key");
  // The first node in index order whose key is not below the minimum, so equal
  // keys come out in index order whatever levels the nodes drew.
  if (minimum_.is(BsonType::MinValue)) {
    current_ = database_->index_nodes[index->head].next[0];
  } else {
    current_ = index_helper::lower_bound(database_->index_nodes, *index, minimum_);
  }
  state_ = State::Running;
}

const BsonDocument* IndexQuery::next() {
  if (state_ == State::NotStarted) start();
  if (state_ != State::Running) return nullptr;
  const NodeArena& nodes = database_->index_nodes;
  while (current_) {
    const IndexNode& node = nodes[*current_];
    if (!node.document) break;  // the tail
    if (BsonValue::cmp(node.key, maximum_) > 0) break;
    current_ = node.next[0];
    return &database_->documents[*node.document].document();
  }
  state_ = State::Finished;
  return nullptr;
}

}  // namespace litedb::file_io
