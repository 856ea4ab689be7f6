/*
 * Keeps each index as a doubly linked skip list whose nodes sit in a shared arena and refer to
 * each other by arena key, between a MinValue head and a MaxValue tail. Searches and inserts share
 * one descent from the top level to level 0; an insert then splices its node in behind the nodes
 * the descent recorded. Each document lists its own nodes, which is how a dropped index finds what
 * to remove. Nodes are either unlinked one by one or, when their whole index goes, just taken from
 * the arena. Walks count their steps and end in a fatal error when the links form a loop.
 */
#include "litedb/file_io/detail/index_helper.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <random>

#include "litedb/file_io/detail/codec.hpp"
#include "litedb/file_io/detail/page.hpp"

namespace litedb::file_io::index_helper {
namespace {

[[noreturn]] void loop_detected(std::string text) { fatal(text); }

// Walks down from the head to the last node on each level that stands before
// `key` (or, with `after_equal`, before the first key above it). `path[i]` is
// that node on level i. Returns the first node met whose key equals `key`,
// when `stop_at_equal` asks for it.
struct Descent {
  // When the descent stops at an equal key, the level it was on and those below are not filled in,
  // so the path may be used only if `equal` is empty.
  std::array<ArenaKey, MAX_LEVELS> path;
  Link equal;
};

// `on_loop` is a callable so that the message, with its printed key, is built only when a loop is
// found. It must not return, or the walk would go on around the loop.
template <class Guard>
Descent descend(const NodeArena& nodes, const CollectionIndex& index, const BsonValue& key, bool after_equal,
                bool stop_at_equal, Guard&& on_loop) {
  Descent d;
  ArenaKey current = index.head;
  // The arena does not change during a descent: each node is looked up once.
  const IndexNode* at = &nodes[current];
  // One level cannot hold more nodes than the arena, so a walk that takes this many steps on a
  // level has met some node twice.
  std::size_t limit = nodes.size();
  for (int level = MAX_LEVELS - 1; level >= 0; --level) {
    std::size_t steps = 0;
    while (true) {
      // A node reached on a level must have that level.
      if (static_cast<std::size_t>(level) >= at->next.size()) fatal("invalid key");
      Link next = at->next[static_cast<std::size_t>(level)];
      // An upper level without nodes has either no link or one straight to the tail, depending on
      // whether it ever held a node; both end the walk there.
      if (!next || *next == index.tail) break;
      const IndexNode& candidate = nodes[*next];
      auto order = BsonValue::cmp(candidate.key, key);
      if (order == 0 && stop_at_equal) {
        d.equal = next;
        return d;
      }
      // With keys 10, 20, 20, 30 and a search for 20, the walk on level 0 stops at 10, or at the
      // second 20 when `after_equal` is set.
      if (order > 0 || (order == 0 && !after_equal)) break;
      current = *next;
      at = &candidate;
      if (++steps >= limit) on_loop();
    }
    // The next level down goes on from this node instead of the head, which is what lets the
    // search skip most nodes.
    d.path[static_cast<std::size_t>(level)] = current;
  }
  return d;
}

}  // namespace

// Random bits ending in 0111 have three trailing ones and give level 4. Each further level is half
// as likely, so about half the nodes have one level and a quarter have two. The cap matters for 32
// one bits, which would give 33 and overrun MAX_LEVELS.
std::uint8_t random_level() {
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uint32_t bits = generator();
  int ones = std::countr_one(bits);
  return static_cast<std::uint8_t>(std::min(1 + ones, 32));
}

std::optional<DbError> check_key(const BsonValue& key) {
  // MinValue and MaxValue mark the sentinels. nodes_in_order stops at such a key, so a stored one
  // would hide the nodes behind it.
  if (key.is(BsonType::MinValue) || key.is(BsonType::MaxValue) || key.is(BsonType::Document)) {
    return DbError::invalid_index_key_type();
  }
  if (index_key_length(key) > MAX_INDEX_KEY_LENGTH) return DbError::index_key_size_exceeded();
  return std::nullopt;
}

CollectionIndex* add_index(NodeArena& nodes, std::vector<CollectionIndex>& indexes, std::string_view name,
                           BsonExpression expression, Uniqueness uniqueness) {
  // remove_nodes_of_slot tells indexes apart by slot alone, so two indexes of a collection must
  // never share one. With 0, 1 and 4 in use the new slot is 5; the gap at 2 is left until 255 is
  // taken.
  int slot = 0;
  for (const auto& index : indexes) slot = std::max(slot, index.slot + 1);
  if (slot > 255) {
    // A file may already use slot 255; any free slot keeps slots unique.
    std::array<bool, 256> used{};
    for (const auto& index : indexes) used[index.slot] = true;
    auto free = std::find(used.begin(), used.end(), false);
    if (free == used.end()) return nullptr;
    slot = static_cast<int>(free - used.begin());
  }
  auto sentinel = [&](BsonValue key) {
    IndexNode node;
    node.key = std::move(key);
    // Sentinels have every level, so a descent can start at the top of the head and a new node of
    // any height finds a neighbour on both sides.
    node.levels = MAX_LEVELS;
    node.slot = static_cast<std::uint8_t>(slot);
    node.prev.assign(MAX_LEVELS, std::nullopt);
    node.next.assign(MAX_LEVELS, std::nullopt);
    return nodes.insert(std::move(node));
  };
  ArenaKey head = sentinel(BsonValue::min_value());
  ArenaKey tail = sentinel(BsonValue::max_value());
  // Only level 0 is linked at first. The upper levels stay null until a node reaches them, and
  // add_node reads a null link as leading to the tail.
  nodes[head].next[0] = tail;
  nodes[tail].prev[0] = head;
  CollectionIndex index;
  // The source text must be copied before the next line moves the expression away.
  index.expression = expression.source;
  index.bson_expression = std::move(expression);
  index.name = std::string(name);
  index.head = head;
  index.tail = tail;
  index.unique = uniqueness == Uniqueness::Unique;
  index.slot = static_cast<std::uint8_t>(slot);
  indexes.push_back(std::move(index));
  // The pointer goes into the vector, so a later add_index on the same collection can leave it
  // dangling.
  return &indexes.back();
}

// Among equal keys in a non-unique index this can be a later one, because the upper levels skip
// nodes. Use lower_bound where the first is needed.
Link find(const NodeArena& nodes, const CollectionIndex& index, const BsonValue& key) {
  return descend(nodes, index, key, /*after_equal=*/false, /*stop_at_equal=*/true,
                 [&] { loop_detected("Detected loop in Find(" + index.name + ", " + key.debug_string() + ")"); })
      .equal;
}

ArenaKey lower_bound(const NodeArena& nodes, const CollectionIndex& index, const BsonValue& key) {
  auto d = descend(nodes, index, key, /*after_equal=*/false, /*stop_at_equal=*/false,
                   [&] { loop_detected("Detected loop in Find(" + index.name + ", " + key.debug_string() + ")"); });
  // The level 0 entry is the last node below `key`, or the head if there is none, so its successor
  // is the first node not below it.
  Link next = nodes[d.path[0]].next[0];
  return next ? *next : index.tail;
}

std::expected<ArenaKey, DbError> add_node(NodeArena& nodes, DocumentArena& documents, const CollectionIndex& index,
                                          BsonValue key, DocumentKey document) {
  if (auto bad = check_key(key)) return std::unexpected(std::move(*bad));
  std::uint8_t levels = random_level();

  // The whole descent runs before anything is linked, so a duplicate in a
  // unique index leaves the lists untouched.
  std::size_t new_key_hint = nodes.size();
  auto d = descend(nodes, index, key, /*after_equal=*/true, /*stop_at_equal=*/index.unique,
                   [&] { loop_detected("Detected loop in AddNode(" + ArenaKey{new_key_hint}.debug_string() + ")"); });
  // Can be set only in a unique index. In others the descent passes all equal keys, so the new
  // node lands behind them.
  if (d.equal) return std::unexpected(DbError::duplicated_index_key(index.name, key));

  IndexNode node;
  node.document = document;
  node.key = std::move(key);
  node.levels = levels;
  node.slot = index.slot;
  node.prev.assign(levels, std::nullopt);
  node.next.assign(levels, std::nullopt);
  // The node enters the arena first because its neighbours link to it by the key that insert
  // returns.
  ArenaKey added = nodes.insert(std::move(node));
  for (std::size_t level = 0; level < levels; ++level) {
    ArenaKey before = d.path[level];
    Link after_link = nodes[before].next[level];
    // No link means this level was empty so far; the new node then stands alone between head and
    // tail.
    ArenaKey after = after_link ? *after_link : index.tail;
    IndexNode& created = nodes[added];
    created.next[level] = after;
    created.prev[level] = before;
    nodes[before].next[level] = added;
    nodes[after].prev[level] = added;
  }
  documents[document].nodes.push_back(added);
  return added;
}

void remove_node(NodeArena& nodes, const IndexNode& node) {
  for (std::size_t level = node.levels; level-- > 0;) {
    // Removing the only node of an upper level leaves head and tail linked to each other there,
    // not null as in a new index.
    if (node.prev[level]) nodes[*node.prev[level]].next[level] = node.next[level];
    if (node.next[level]) nodes[*node.next[level]].prev[level] = node.prev[level];
  }
}

// Documents are reached through the "_id" index, and each gives up its nodes of this slot. Nothing
// is unlinked, since the whole list disappears.
void drop_index(NodeArena& nodes, DocumentArena& documents, const CollectionIndex& id_index, CollectionIndex index) {
  for (ArenaKey id_node : nodes_in_order(nodes, id_index)) {
    auto document = nodes[id_node].document;
    if (!document) continue;
    remove_nodes_of_slot(documents[*document].nodes, nodes, index.slot);
  }
  // The sentinels are in no document's node list, so the loop above does not reach them.
  nodes.take(index.head);
  nodes.take(index.tail);
}

void relink_in_order(NodeArena& nodes, const CollectionIndex& index) {
  // Equal keys keep their order: ties go by the present position.
  const std::vector<ArenaKey> present = nodes_in_order(nodes, index);
  std::vector<std::size_t> positions(present.size());
  for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = i;
  // Keys b, a, a at positions 0, 1, 2 give the order 1, 2, 0. Comparing positions on a tie is
  // needed because std::sort does not keep equal elements in order.
  std::sort(positions.begin(), positions.end(), [&](std::size_t a, std::size_t b) {
    const auto order = BsonValue::cmp(nodes[present[a]].key, nodes[present[b]].key);
    return order < 0 || (order == 0 && a < b);
  });
  std::vector<ArenaKey> order;
  order.reserve(present.size());
  for (std::size_t i : positions) order.push_back(present[i]);
  // The last node linked on each level so far; every level starts at the head.
  std::array<ArenaKey, MAX_LEVELS> last;
  last.fill(index.head);
  for (std::size_t level = 0; level < MAX_LEVELS; ++level) {
    // Levels that end up without nodes are skipped in the last loop, so the old sentinel links
    // have to be cleared here.
    nodes[index.head].next[level].reset();
    nodes[index.tail].prev[level].reset();
  }
  // Appending in key order sorts every level at once. Nodes A, B, C with 2, 1 and 2 levels give A,
  // B, C on level 0 and A, C on level 1.
  for (ArenaKey key : order) {
    IndexNode& node = nodes[key];
    for (std::size_t level = 0; level < node.levels; ++level) {
      node.prev[level] = last[level];
      node.next[level].reset();
      nodes[last[level]].next[level] = key;
      last[level] = key;
    }
  }
  // A level that holds no node stays empty, as in a new index, but level 0
  // always leads from the head to the tail.
  for (std::size_t level = 0; level < MAX_LEVELS; ++level) {
    if (level > 0 && last[level] == index.head) continue;
    nodes[last[level]].next[level] = index.tail;
    nodes[index.tail].prev[level] = last[level];
  }
}

std::vector<ArenaKey> nodes_in_order(const NodeArena& nodes, const CollectionIndex& index) {
  std::vector<ArenaKey> out;
  Link current = nodes[index.head].next[0];
  std::size_t limit = nodes.size();
  while (current && *current != index.head && *current != index.tail) {
    const IndexNode& node = nodes[*current];
    if (node.key.is(BsonType::MinValue) || node.key.is(BsonType::MaxValue)) break;
    out.push_back(*current);
    if (out.size() > limit) fatal("Detected loop in index " + index.name);
    current = node.next[0];
  }
  return out;
}

// Neighbours keep links to the taken nodes, so this is only for removing a whole index; use
// remove_listed_nodes while the index lives on.
void remove_nodes_of_slot(NodeList& list, NodeArena& nodes, std::uint8_t slot) {
  list.erase_if([&](ArenaKey key) {
    if (nodes[key].slot != slot) return false;
    nodes.take(key);
    return true;
  });
}

void remove_listed_nodes(NodeList& list, const std::vector<ArenaKey>& remove, NodeArena& nodes) {
  list.erase_if([&](ArenaKey key) {
    if (std::find(remove.begin(), remove.end(), key) == remove.end()) return false;
    // The node is moved out before it is unlinked; its own copy still holds the neighbours' keys
    // that remove_node reads.
    IndexNode node = nodes.take(key);
    remove_node(nodes, node);
    return true;
  });
}

}  // namespace litedb::file_io::index_helper
