// Reading a whole data file image into a DatabaseFile. Every address followed
// must lead to an unused item of the right kind; every layout break, dangling
// link or list that could loop is refused with a FileError, never trusted.

#include <algorithm>
#include <cstring>
#include <vector>

#include "litedb/file_io/detail/bson_reader.hpp"
#include "litedb/file_io/detail/codec.hpp"
#include "litedb/file_io/detail/index_helper.hpp"
#include "litedb/file_io/detail/page.hpp"
#include "litedb/file_io/model.hpp"

namespace litedb::file_io {
namespace {

// The text is 27 bytes long, so read_header compares bytes 32 to 58 of page 0 and then looks at
// byte 59, the one right behind it.
constexpr std::string_view kHeaderInfo = "** This is a LiteDB file **";
// Small enough for a signed 64-bit integer, so a tick count below it keeps its value when
// read_header casts it.
constexpr std::uint64_t kMaxTicksExclusive = 3155378976000000000ULL;

// Five bytes: a 32-bit page number, then the item's index in that page. Nothing is bounds-checked
// here, so callers must know that five bytes are there.
PageAddress read_address(const std::uint8_t* p) { return PageAddress{load_u32(p), p[4]}; }

// An index node as it lies in the image, plus what a walk learned about it. Byte 0 is the slot,
// byte 1 the level count, bytes 2 to 6 the data block address. From byte 12 each level takes ten
// bytes, prev then next, and the key follows: with 3 levels it starts at 12 + 30 = 42.
struct RawNode {
  ByteSpan item;
  BsonValue key;
  // Set by the first walk that reaches the node and never cleared, so a node can belong to one
  // index only and a looping list comes back to a taken node.
  bool taken = false;
  std::uint32_t walk = 0;  // the walk that took it
  ArenaKey node;           // what that walk made of it
  // The level must be below levels(); collect_nodes has checked that the item is long enough for
  // that many link pairs.
  PageAddress prev(std::size_t level) const { return read_address(item.data() + 12 + 10 * level); }
  PageAddress next(std::size_t level) const { return read_address(item.data() + 17 + 10 * level); }
  std::uint8_t slot() const { return item[0]; }
  std::uint8_t levels() const { return item[1]; }
  PageAddress data_block() const { return read_address(item.data() + 2); }
};

// One piece of a stored document. Blocks chain through `next`, and only the first block of a
// document gets `collection` and `document` filled in, by the _id walk.
struct RawBlock {
  ByteSpan data;
  PageAddress next;
  bool taken = false;
  // Zero means no document starts here; real collection numbers begin at 1.
  std::uint32_t collection = 0;  // the collection whose document starts here
  DocumentKey document;
};

// The items of one kind of page, found by address without hashing: each page
// that holds such items gets one slot entry per index up to its highest.
template <class T>
class ItemTable {
 public:
  // Pages never opened keep a count of 0, so find turns down every index on them.
  explicit ItemTable(std::size_t pages) : pages_(pages) {}

  // Room for the slots of a page whose highest index is `highest`; before the
  // first add for that page.
  void open_page(std::uint32_t page_id, std::uint8_t highest) {
    // The page's slots go at the current end of slots_. With a highest index of 4 it gets five
    // entries, and item i sits at base + i.
    pages_[page_id] = Page{static_cast<std::uint32_t>(slots_.size()), static_cast<std::uint32_t>(highest) + 1};
    slots_.resize(slots_.size() + highest + 1, kNone);
  }
  // Does no checking: the page must have been opened with a highest index of at least at.index, as
  // for_each_item does.
  void add(PageAddress at, T item) {
    slots_[pages_[at.page_id].base + at.index] = static_cast<std::uint32_t>(items_.size());
    items_.push_back(std::move(item));
  }
  // Takes any address, since links come straight from the image: a page out of range, an index
  // past the page's slots and an unused slot all give null. The pointer leads into items_, so a
  // later add may invalidate it. That is why both tables are filled completely before the first
  // walk starts.
  T* find(PageAddress at) {
    if (at.page_id >= pages_.size()) return nullptr;
    const Page& page = pages_[at.page_id];
    if (at.index >= page.count) return nullptr;
    std::uint32_t index = slots_[page.base + at.index];
    return index == kNone ? nullptr : &items_[index];
  }
  void reserve(std::size_t n) { items_.reserve(n); }

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;
  struct Page {
    std::uint32_t base = 0;
    std::uint32_t count = 0;  // no slots: the page holds no such items
  };
  std::vector<Page> pages_;
  std::vector<std::uint32_t> slots_;
  std::vector<T> items_;
};

// One index as described on a collection page, before its nodes are read. walk moves the
// expression out of it, so an entry serves for one walk.
struct IndexEntry {
  std::uint8_t slot;
  std::uint8_t index_type;
  std::string name;
  std::string expression_text;
  BsonExpression expression;
  // Why the expression text could not be parsed. The index is still loaded and carries this error
  // along.
  std::optional<bson::ParseError> unparsed;
  bool unique;
  PageAddress head;
  PageAddress tail;
  std::uint8_t reserved;
};

template <class T>
using Result = std::expected<T, FileError>;

// Wraps an error so that it can be returned from a function with any Result type, which lets
// callers pass on failures across different value types.
std::unexpected<FileError> fail(FileError e) { return std::unexpected(std::move(e)); }

}  // namespace

// Builds the database in stages: check the pages, read the header, gather all nodes and blocks by
// address, then follow each collection's indexes. One Parser serves one image, because run moves
// the database out at the end.
class Parser {
 public:
  explicit Parser(std::span<const std::uint8_t> image)
      : image_(image),
        page_count_(image.size() / PAGE_SIZE),
        db_(DatabaseFile::Uninitialized{}),
        nodes_(page_count_),
        blocks_(page_count_) {}

  // An image shorter than one page yields a new default database instead of an error. Bytes after
  // the last whole page are not looked at, as page_count_ rounds down.
  Result<DatabaseFile> run() {
    if (page_count_ == 0) return DatabaseFile();
    std::size_t index_pages = 0;
    std::size_t data_pages = 0;
    for (std::size_t n = 0; n < page_count_; ++n) {
      PageView page(page_bytes(n));
      // Each page has to carry its own position as its number. Addresses can then be turned into
      // byte offsets directly.
      if (page.page_id() != n || page.page_type() > 4)
        return fail(FileError::invalid_page(static_cast<std::uint32_t>(n)));
      // These sums only size the reservations below; which items exist is decided slot by slot in
      // for_each_item.
      index_pages += page.page_type() == static_cast<std::uint8_t>(PageType::Index) ? page.items_count() : 0;
      data_pages += page.page_type() == static_cast<std::uint8_t>(PageType::Data) ? page.items_count() : 0;
    }
    auto collections = read_header();
    if (!collections) return fail(collections.error());
    nodes_.reserve(index_pages);
    blocks_.reserve(data_pages);
    db_.index_nodes.reserve(index_pages);
    db_.documents.reserve(data_pages);
    if (auto r = collect_nodes(); !r) return fail(r.error());
    if (auto r = collect_blocks(); !r) return fail(r.error());
    // Nodes and blocks that no collection reaches stay behind in the tables and do not enter the
    // database.
    for (const auto& entry : *collections) {
      if (auto r = read_collection(entry.key, entry.value); !r) return fail(r.error());
    }
    // db_ is a member, so without the move it would be copied rather than moved into the result.
    return std::move(db_);
  }

 private:
  const std::uint8_t* page_bytes(std::size_t n) const { return image_.data() + n * PAGE_SIZE; }

  // Fills the database settings from page 0 and returns the document that maps each collection
  // name to its page number.
  Result<BsonDocument> read_header() {
    const std::uint8_t* p = page_bytes(0);
    if (std::memcmp(p + 32, kHeaderInfo.data(), kHeaderInfo.size()) != 0 || p[59] != 8) {
      return fail(FileError::invalid_database());
    }
    std::uint64_t creation = load_u64(p + 68);
    // The comparison is unsigned, so a stored negative number appears as a huge one and is refused
    // as well.
    if (creation >= kMaxTicksExclusive) return fail(FileError::invalid_bson());
    db_.creation_time = bson::DateTime(static_cast<std::int64_t>(creation));
    db_.user_version = load_u32(p + 76);
    db_.collation_lcid = load_u32(p + 80);
    db_.collation_sort_options = load_u32(p + 84);
    db_.timeout = load_u32(p + 88);
    db_.utc_date = p[96] != 0;
    db_.checkpoint = load_u32(p + 97);
    std::int64_t limit = load_i64(p + 101);
    // The image stores "no limit" as 0, while the model has its own value for it.
    db_.limit_size = limit == 0 ? DatabaseFile::kNoLimit : limit;
    // A BSON document begins with its length, and even an empty one takes 5 bytes. A length of 0
    // therefore means nothing was written: there are no collections.
    if (load_i32(p + 192) == 0) return BsonDocument();
    BufferReader reader(ByteSpan(p + 192, PAGE_SIZE - 192));
    auto document = read_bson_document(reader);
    if (!document) return fail(FileError::invalid_bson());
    return std::move(*document);
  }

  // Every item of a page that holds one, in slot order.
  template <class T, class Each>
  Result<void> for_each_item(std::size_t n, ItemTable<T>& table, Each&& each) {
    PageView page(page_bytes(n));
    // Must come before the next check: a page without items has 255 as its highest index, which is
    // an error only when the page claims to hold some.
    if (page.items_count() == 0) return {};
    if (page.highest_index() == 255) return fail(FileError::invalid_database());
    table.open_page(static_cast<std::uint32_t>(n), page.highest_index());
    for (std::size_t i = 0; i <= page.highest_index(); ++i) {
      auto slot = static_cast<std::uint8_t>(i);
      // Gaps are allowed. The slot keeps its "none" mark in the table, so a link to it is found
      // dangling later.
      if (!page.slot_in_use(slot)) continue;
      auto item = page.item_slice(slot);
      if (!item) return fail(FileError::invalid_database());
      if (auto r = each(PageAddress{static_cast<std::uint32_t>(n), slot}, *item); !r) return r;
    }
    return {};
  }

  // Every node item of every index page, whether or not an index reaches it;
  // their keys must all decode.
  Result<void> collect_nodes() {
    for (std::size_t n = 0; n < page_count_; ++n) {
      if (PageView(page_bytes(n)).page_type() != static_cast<std::uint8_t>(PageType::Index)) continue;
      auto r = for_each_item(n, nodes_, [&](PageAddress address, ByteSpan item) -> Result<void> {
        // The fixed part has to be there before the level count in byte 1 can be read.
        if (item.size() < 12) return fail(FileError::invalid_database());
        std::uint8_t levels = item[1];
        if (levels == 0 || levels > MAX_LEVELS) return fail(FileError::invalid_database());
        std::size_t key_at = 12 + 10 * static_cast<std::size_t>(levels);
        // At least one key byte must follow the links. With 2 levels the key starts at 32, so the
        // item needs 33 bytes or more.
        if (item.size() <= key_at) return fail(FileError::invalid_database());
        auto key = read_index_key(item, key_at);
        if (!key) return fail(FileError::invalid_bson());
        RawNode node;
        node.item = item;
        node.key = std::move(*key);
        nodes_.add(address, std::move(node));
        return {};
      });
      if (!r) return r;
    }
    return {};
  }

  // Gathers the data blocks by address. Their `next` links are only stored here; read_document
  // checks them when it follows them.
  Result<void> collect_blocks() {
    for (std::size_t n = 0; n < page_count_; ++n) {
      if (PageView(page_bytes(n)).page_type() != static_cast<std::uint8_t>(PageType::Data)) continue;
      auto r = for_each_item(n, blocks_, [&](PageAddress address, ByteSpan item) -> Result<void> {
        if (item.size() < DATA_BLOCK_HEADER_SIZE) return fail(FileError::invalid_database());
        RawBlock block;
        block.data = item.subspan(DATA_BLOCK_HEADER_SIZE);
        block.next = read_address(item.data() + 1);
        blocks_.add(address, block);
        return {};
      });
      if (!r) return r;
    }
    return {};
  }

  // Reads the index list of a collection page, which starts 64 bytes after the 32-byte page header
  // with a count byte. Entries vary in length because of their two strings, so they can only be
  // read in sequence, and one that cannot be read fails the whole page.
  Result<std::vector<IndexEntry>> read_index_entries(std::size_t page) {
    BufferReader reader(ByteSpan(page_bytes(page) + 32, PAGE_SIZE - 32));
    // Drops the reader's own error, since any short read here is reported as an invalid database
    // anyway.
    auto layout = [](auto r) { return r ? std::optional(*r) : std::nullopt; };
    if (!reader.skip(64)) return fail(FileError::invalid_database());
    auto count = reader.read_u8();
    if (!count) return fail(FileError::invalid_database());
    std::vector<IndexEntry> entries;
    for (std::size_t i = 0; i < *count; ++i) {
      IndexEntry entry;
      auto slot = layout(reader.read_u8());
      auto type = layout(reader.read_u8());
      if (!slot || !type) return fail(FileError::invalid_database());
      auto name = reader.read_cstring();
      // Two failures in one test: the outer value is missing when the string has no end, the inner
      // one when its bytes are not valid UTF-8.
      if (!name || !*name) return fail(FileError::invalid_database());
      auto expression = reader.read_cstring();
      if (!expression || !*expression) return fail(FileError::invalid_database());
      auto unique = layout(reader.read_u8());
      auto head = layout(reader.read_page_address());
      auto tail = layout(reader.read_page_address());
      auto reserved = layout(reader.read_u8());
      // The closing 32-bit value is read only to step over it.
      if (!unique || !head || !tail || !reserved || !reader.read_u32()) return fail(FileError::invalid_database());
      auto parsed = BsonExpression::parse(**expression);
      // An expression that does not parse is tolerated, except for _id, without which the
      // collection's documents could not be loaded.
      if (parsed) {
        entry.expression = std::move(*parsed);
      } else if (**name == "_id") {
        return fail(FileError::expression(parsed.error()));
      } else {
        entry.unparsed = parsed.error();
      }
      entry.slot = *slot;
      entry.index_type = *type;
      entry.name = std::move(**name);
      entry.expression_text = std::move(**expression);
      entry.unique = *unique != 0;
      entry.head = *head;
      entry.tail = *tail;
      entry.reserved = *reserved;
      // A repeated name replaces the earlier entry in its place: a, b, a gives the third entry
      // followed by b. Names are unique in the result, so the search for _id has one possible
      // match.
      auto same =
          std::find_if(entries.begin(), entries.end(), [&](const IndexEntry& e) { return e.name == entry.name; });
      if (same != entries.end()) {
        *same = std::move(entry);
      } else {
        entries.push_back(std::move(entry));
      }
    }
    return entries;
  }

  // Loads one collection: its _id index with the documents, then the other indexes. Two names that
  // lead to the same page fail, because the second finds the index nodes already taken.
  Result<void> read_collection(const std::string& name, const BsonValue& value) {
    const std::int32_t* page_number = value.as_int32();
    // A negative number becomes a very large unsigned one and fails the same range check.
    if (page_number == nullptr || static_cast<std::uint32_t>(*page_number) >= page_count_) {
      return fail(FileError::invalid_database());
    }
    auto page = static_cast<std::size_t>(static_cast<std::uint32_t>(*page_number));
    if (PageView(page_bytes(page)).page_type() != static_cast<std::uint8_t>(PageType::Collection)) {
      return fail(FileError::bad_reference());
    }
    auto entries = read_index_entries(page);
    if (!entries) return fail(entries.error());
    auto id = std::find_if(entries->begin(), entries->end(), [](const IndexEntry& e) { return e.name == "_id"; });
    if (id == entries->end()) return fail(FileError::no_id_index());
    // Slots tell the indexes' nodes apart; a repeated slot would let dropping
    // one index free the nodes of another.
    for (std::size_t i = 0; i < entries->size(); ++i) {
      for (std::size_t j = i + 1; j < entries->size(); ++j) {
        if ((*entries)[i].slot == (*entries)[j].slot) return fail(FileError::invalid_database());
      }
    }

    // Raised before the first walk, so the 0 in untouched blocks never matches a collection.
    ++collection_id_;
    Collection collection;
    index_count_ = entries->size();
    // _id is taken out of the list and walked first: its walk stores the documents and marks their
    // first blocks, and the other walks depend on those marks. It also ends up at the front of
    // collection.indexes.
    IndexEntry id_entry = std::move(*id);
    entries->erase(id);
    auto id_index = walk(id_entry, /*read_documents=*/true);
    if (!id_index) return fail(id_index.error());
    collection.indexes.push_back(std::move(*id_index));
    for (auto& entry : *entries) {
      auto index = walk(entry, /*read_documents=*/false);
      if (!index) return fail(index.error());
      collection.indexes.push_back(std::move(*index));
    }
    if (Collection* existing = db_.find_collection(name)) {
      *existing = std::move(collection);
    } else {
      db_.collections.emplace_back(name, std::move(collection));
    }
    return {};
  }

  // The document whose blocks start at `first`; the blocks are used up.
  Result<BsonValue> read_document(PageAddress first) {
    RawBlock* block = blocks_.find(first);
    if (block == nullptr || block->taken) return fail(FileError::bad_reference());
    // Marked before the chain is followed, so blocks linked A, B, A fail at the second A instead
    // of looping. It also keeps two _id nodes from sharing a document.
    block->taken = true;
    std::optional<BsonDocument> document;
    // A document in a single block is read straight from its span, without building a list of
    // slices.
    if (block->next.is_empty()) {
      document = read_bson_document(block->data, nullptr);
    } else {
      std::vector<ByteSpan> slices{block->data};
      for (PageAddress at = block->next; !at.is_empty();) {
        RawBlock* more = blocks_.find(at);
        if (more == nullptr || more->taken) return fail(FileError::bad_reference());
        more->taken = true;
        slices.push_back(more->data);
        at = more->next;
      }
      BufferReader reader(std::move(slices));
      document = read_bson_document(reader);
    }
    if (!document) return fail(FileError::invalid_bson());
    return BsonValue(std::move(*document));
  }

  // Turns one index into arena nodes in two passes. The first follows level 0 from head to tail
  // and creates the nodes; the second sets the links, which can point to nodes that did not exist
  // yet during the first. With read_documents set, each ordinary node also loads its document.
  Result<CollectionIndex> walk(IndexEntry& entry, bool read_documents) {
    // The two ends must be separate nodes; later steps count on at least two visited nodes.
    if (entry.head == entry.tail) return fail(FileError::bad_reference());
    const std::uint32_t walk_id = ++walk_id_;
    visited_.clear();
    removed_.clear();
    PageAddress current = entry.head;
    while (true) {
      RawNode* raw = nodes_.find(current);
      if (raw == nullptr || raw->taken) return fail(FileError::bad_reference());
      raw->taken = true;
      bool is_head = current == entry.head;
      bool is_tail = current == entry.tail;
      bool sentinel = is_head || is_tail;
      std::uint8_t levels = raw->levels();
      if (raw->slot() != entry.slot) return fail(FileError::invalid_database());
      if (sentinel && levels != MAX_LEVELS) return fail(FileError::invalid_database());
      // An ordinary node never holds a sentinel key (it would end every walk
      // along the index early, and the writer would drop the documents after
      // it) nor a key too long for any node. Document keys do occur in files
      // of the other engine and compare like any other value here.
      if (!sentinel && (raw->key.is(BsonType::MinValue) || raw->key.is(BsonType::MaxValue) ||
                        index_key_length(raw->key) > MAX_INDEX_KEY_LENGTH)) {
        return fail(FileError::invalid_database());
      }

      // Stays empty for head and tail, which is how IndexQuery::next recognises the tail.
      std::optional<DocumentKey> document;
      bool remove = false;
      if (!sentinel) {
        PageAddress data = raw->data_block();
        if (read_documents) {
          auto value = read_document(data);
          if (!value) return fail(value.error());
          StoredDocument stored{std::move(*value), {}};
          stored.nodes.reserve(index_count_);
          document = db_.documents.insert(std::move(stored));
          // Leaves the document's key on its first block, where the walks of the other indexes
          // look it up. The block exists, as read_document has just used it.
          RawBlock* first = blocks_.find(data);
          first->collection = collection_id_;
          // Only a block where a document of this same collection starts will do. A continuation
          // block or one of another collection does not match, and the node is marked for removal.
          first->document = *document;
        } else if (RawBlock* first = blocks_.find(data); first != nullptr && first->collection == collection_id_) {
          document = first->document;
        } else {
          remove = true;
        }
      }

      if (is_head) {
        // With nothing before the head and nothing after the tail on any level, check_links can
        // let the two ends lack links.
        for (std::size_t k = 0; k < levels; ++k) {
          if (!raw->prev(k).is_empty()) return fail(FileError::bad_reference());
        }
      }
      if (is_tail) {
        for (std::size_t k = 0; k < levels; ++k) {
          if (!raw->next(k).is_empty()) return fail(FileError::bad_reference());
        }
      }

      IndexNode node;
      node.document = document;
      // The raw key is spent after this move. No later walk needs it, because the node is taken.
      node.key = std::move(raw->key);
      node.slot = raw->slot();
      node.levels = levels;
      node.prev.assign(levels, std::nullopt);
      node.next.assign(levels, std::nullopt);
      ArenaKey key = db_.index_nodes.insert(std::move(node));
      // A document lists its nodes in every index, the _id node first. Nodes due for removal have
      // no document and are not listed.
      if (document) db_.documents[*document].nodes.push_back(key);
      raw->walk = walk_id;
      raw->node = key;
      visited_.push_back(raw);
      if (remove) removed_.push_back(key);

      PageAddress next = raw->next(0);
      if (next.is_empty()) {
        // Only the tail may end the list. Since the tail has no next link, the walk stops exactly
        // there, and visited_ runs from head to tail.
        if (!is_tail) return fail(FileError::bad_reference());
        break;
      }
      current = next;
    }

    // Link every level through this index's own nodes only.
    auto resolve = [&](PageAddress a, Link& out) {
      if (a.is_empty()) {
        out.reset();
        return true;
      }
      RawNode* target = nodes_.find(a);
      // Higher-level links may only lead to nodes that this walk met on level 0. A node of another
      // index, or one never reached, carries a different walk number.
      if (target == nullptr || target->walk != walk_id) return false;
      out = target->node;
      return true;
    };
    for (RawNode* raw : visited_) {
      IndexNode& node = db_.index_nodes[raw->node];
      for (std::size_t k = 0; k < node.levels; ++k) {
        if (!resolve(raw->prev(k), node.prev[k]) || !resolve(raw->next(k), node.next[k])) {
          return fail(FileError::bad_reference());
        }
      }
    }
    // Has to precede the removals, which rely on neighbours that point back at each other.
    if (auto r = check_links(); !r) return fail(r.error());

    // Removal waits until now because the links are arena keys only after the second pass. take
    // hands over the node with its links, which remove_node then works from.
    for (ArenaKey key : removed_) {
      IndexNode node = db_.index_nodes.take(key);
      index_helper::remove_node(db_.index_nodes, node);
    }

    ArenaKey head = visited_.front()->node;
    ArenaKey tail = visited_.back()->node;
    // Whatever keys the image had at the two ends is replaced, so they compare below and above
    // ordinary keys.
    db_.index_nodes[head].key = BsonValue::min_value();
    db_.index_nodes[tail].key = BsonValue::max_value();

    CollectionIndex index;
    index.bson_expression = std::move(entry.expression);
    index.unparsed = std::move(entry.unparsed);
    index.name = entry.name;
    index.expression = entry.expression_text;
    index.head = head;
    index.tail = tail;
    index.unique = entry.unique;
    index.slot = entry.slot;
    index.index_type = entry.index_type;
    index.reserved = entry.reserved;
    return index;
  }

  // The lists must be ones the skip-list operations can walk without looping:
  // on every level the links are symmetric and move strictly forward along
  // level 0, and every node but the sentinels is linked both ways. Key order is
  // not checked: a file written under a culture collation orders its keys by
  // that collation.
  Result<void> check_links() {
    // Maps an arena key to its place in the walk. Entries left from earlier indexes do no harm:
    // resolve has let through only nodes of this walk, and those are all set anew.
    position_.resize(db_.index_nodes.capacity());
    for (std::size_t i = 0; i < visited_.size(); ++i)
      position_[visited_[i]->node.value] = static_cast<std::uint32_t>(i);
    const std::size_t last = visited_.size() - 1;
    for (std::size_t i = 0; i < visited_.size(); ++i) {
      ArenaKey self = visited_[i]->node;
      const IndexNode& node = db_.index_nodes[self];
      for (std::size_t k = 0; k < node.levels; ++k) {
        if (node.next[k]) {
          const IndexNode& other = db_.index_nodes[*node.next[k]];
          // Example: a level 1 link from place 2 to place 5 passes if node 5 has a level 1 and its
          // prev there is node 2. A link to place 2 or lower would allow a loop.
          if (position_[node.next[k]->value] <= i || k >= other.levels || other.prev[k] != self) {
            return fail(FileError::bad_reference());
          }
        } else if (i != last && i != 0) {
          return fail(FileError::bad_reference());
        }
        if (node.prev[k]) {
          const IndexNode& other = db_.index_nodes[*node.prev[k]];
          // The mirror test is needed too: a prev link to a node that does not point back would go
          // unnoticed by the forward test.
          if (position_[node.prev[k]->value] >= i || k >= other.levels || other.next[k] != self) {
            return fail(FileError::bad_reference());
          }
        } else if (i != 0 && i != last) {
          return fail(FileError::bad_reference());
        }
      }
    }
    return {};
  }

  // Raw nodes and blocks are views into these bytes, so the image must stay alive and unchanged
  // while run works.
  std::span<const std::uint8_t> image_;
  std::size_t page_count_;
  DatabaseFile db_;
  ItemTable<RawNode> nodes_;
  ItemTable<RawBlock> blocks_;
  // Numbers the walks across all collections, starting at 1, so a node no walk has reached, with
  // its 0, matches none.
  std::uint32_t walk_id_ = 0;
  std::uint32_t collection_id_ = 0;
  std::size_t index_count_ = 0;  // of the collection being read
  // The nodes of the current walk in level 0 order, pointing into nodes_.
  std::vector<RawNode*> visited_;
  std::vector<ArenaKey> removed_;
  std::vector<std::uint32_t> position_;
};

std::expected<DatabaseFile, FileError> DatabaseFile::parse(std::span<const std::uint8_t> image) {
  return Parser(image).run();
}

}  // namespace litedb::file_io
