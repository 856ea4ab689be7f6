// Writing a DatabaseFile as a complete new image. Every page, slot and free list
// is laid out afresh in a fixed order, so the same model gives the same bytes.

#include <algorithm>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "litedb/file_io/detail/codec.hpp"
#include "litedb/file_io/detail/index_helper.hpp"
#include "litedb/file_io/detail/page.hpp"
#include "litedb/file_io/model.hpp"

namespace litedb::file_io {
namespace {

// Least free space at which a data page stays on list 0 and may take another block. Chunks look
// for a listed page only up to 7334 bytes, so the block header and the slot bookkeeping must fit
// in the 11 bytes between that and 7345. Change the two constants together.
constexpr std::size_t kDataListThreshold = 7345;
constexpr std::size_t kSmallChunkLimit = 7335;
// Least free space that keeps an index page open. write_index_node inserts into the open page
// without measuring first, so a node together with its slot bookkeeping has to fit in this many
// bytes.
constexpr std::size_t kIndexListThreshold = 1400;
constexpr std::string_view kHeaderInfo = "** This is a LiteDB file **";

// The file as one growing byte vector in which a page's id is its position, so page n starts at n
// * PAGE_SIZE. Free lists are doubly linked through the page headers, while their heads are kept
// by the callers.
class Image {
 public:
  std::uint32_t new_page(PageType type, std::uint32_t col_id) {
    auto id = static_cast<std::uint32_t>(bytes.size() / PAGE_SIZE);
    bytes.resize(bytes.size() + PAGE_SIZE, 0);
    // A collection page is its own owner, so the col_id passed for it is ignored.
    page(id).init(id, type, type == PageType::Collection ? id : col_id);
    return id;
  }
  // Only valid until the next new_page: pages move when the image grows.
  PageWriterView page(std::uint32_t id) {
    return PageWriterView(bytes.data() + static_cast<std::size_t>(id) * PAGE_SIZE);
  }
  std::uint32_t page_count() const { return static_cast<std::uint32_t>(bytes.size() / PAGE_SIZE); }

  // Links the page in at the front. The page's list slot is not touched here; callers set it
  // themselves so that it agrees with the list.
  void push_free_page(std::uint32_t id, std::uint32_t& head) {
    if (head != NO_PAGE) page(head).set_prev_page_id(id);
    page(id).set_prev_page_id(NO_PAGE);
    page(id).set_next_page_id(head);
    head = id;
  }
  // The head passed must belong to the list that holds the page: it moves on only when the page is
  // first, and otherwise just the neighbours are relinked.
  void remove_free_page(std::uint32_t id, std::uint32_t& head) {
    std::uint32_t prev = page(id).prev_page_id();
    std::uint32_t next = page(id).next_page_id();
    if (prev != NO_PAGE) page(prev).set_next_page_id(next);
    if (next != NO_PAGE) page(next).set_prev_page_id(prev);
    if (head == id) head = next;
    page(id).set_prev_page_id(NO_PAGE);
    page(id).set_next_page_id(NO_PAGE);
  }
  // The pointer goes stale at the next new_page, so code that needs an item later keeps its
  // PageAddress instead.
  std::uint8_t* item(PageAddress a) { return page(a.page_id).item(a.index).data(); }

  std::vector<std::uint8_t> bytes;
};

// List heads for the data pages of one collection. write_collection makes a new set per
// collection, so documents of two collections never share a page. next_slice files pages under 0
// (open) or 4 (closed), and the heads between stay NO_PAGE.
struct DataFreeLists {
  std::uint32_t heads[5] = {NO_PAGE, NO_PAGE, NO_PAGE, NO_PAGE, NO_PAGE};
  std::uint32_t collection_page = NO_PAGE;
};

// Hands out the data blocks of one document as the slices of a BufferWriter.
class PageWriter : public SliceSource {
 public:
  PageWriter(Image& image, DataFreeLists& lists, std::size_t size) : image_(image), lists_(lists), remaining_(size) {}

  // Allocates one block for up to MAX_BLOCK_DATA_SIZE of the remaining bytes, links it behind the
  // previous block and returns the part after its header. An empty span means that the whole size
  // has been handed out. Fill the slice before asking for the next, which may grow the image and
  // move this one.
  MutableByteSpan next_slice() override {
    if (remaining_ == 0) return {};
    std::size_t chunk = std::min(remaining_, MAX_BLOCK_DATA_SIZE);
    std::size_t length = chunk + DATA_BLOCK_HEADER_SIZE;
    std::uint32_t page_id = NO_PAGE;
    // A chunk of 7335 bytes or more goes straight to a new page, because a listed page promises no
    // more than 7345 free bytes. List 4 is left out of the search since its pages count as full.
    if (chunk < kSmallChunkLimit) {
      for (int list : {3, 2, 1, 0}) {
        if (lists_.heads[list] != NO_PAGE) {
          page_id = lists_.heads[list];
          break;
        }
      }
    }
    if (page_id == NO_PAGE) page_id = image_.new_page(PageType::Data, lists_.collection_page);
    std::uint8_t slot = image_.page(page_id).insert_item(length);

    PageWriterView page = image_.page(page_id);
    // A page with 255 items is closed however much space it has left. Otherwise 7345 free bytes
    // keep it in class 0, and 7344 move it to class 4.
    std::uint8_t list_class = page.items_count() == 255 ? 4 : (page.free_space() >= kDataListThreshold ? 0 : 4);
    // A list slot of 255 stands for a page on no list yet. Removal has to come before the push, as
    // both use the same two link fields in the page header.
    if (page.page_list_slot() != list_class) {
      if (page.page_list_slot() != 255) image_.remove_free_page(page_id, lists_.heads[page.page_list_slot()]);
      image_.push_free_page(page_id, lists_.heads[list_class]);
      image_.page(page_id).set_page_list_slot(list_class);
    }

    PageAddress address{page_id, slot};
    std::uint8_t* block = image_.item(address);
    // The first byte tells a document's first block (0) from a continuation (1). The link in bytes
    // 1 to 5 starts out empty, which is what ends the chain if no further block follows.
    block[0] = blocks_ == 0 ? 0 : 1;
    store_u32(block + 1, NO_PAGE);
    block[5] = 0xFF;
    if (previous_) {
      // The previous block is looked up again by address because new_page may have moved the image
      // since it was written.
      std::uint8_t* before = image_.item(*previous_);
      store_u32(before + 1, address.page_id);
      before[5] = address.index;
    } else {
      first_ = address;
    }
    previous_ = address;
    remaining_ -= chunk;
    ++blocks_;
    return MutableByteSpan(image_.item(address) + DATA_BLOCK_HEADER_SIZE, chunk);
  }

  // Meaningful once next_slice has returned a block; this is the address that index nodes store
  // for the document.
  PageAddress first() const { return first_; }

 private:
  Image& image_;
  DataFreeLists& lists_;
  std::size_t remaining_;
  std::size_t blocks_ = 0;
  std::optional<PageAddress> previous_;
  PageAddress first_;
};

// Bytes appended at the end of a buffer that is never zero-filled: each
// document is encoded straight into the room left.
struct Staging {
  static constexpr std::size_t kInitial = 64 * 1024;

  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;
  std::size_t capacity = 0;

  // Gives at least 16 KiB of room, a quarter of kInitial. Writing into the span does not claim it:
  // the caller adds the bytes used to size.
  std::span<std::uint8_t> free() {
    if (capacity - size < kInitial / 4) make_room(kInitial / 4);
    return {data.get() + size, capacity - size};
  }
  // Growing at least doubles the capacity, so repeated appends copy little. With 65536 bytes of
  // capacity, 60000 used and 16384 wanted, the new capacity is 131072. The data moves, which is
  // why documents are remembered by offset and not by pointer.
  void make_room(std::size_t n) {
    if (capacity - size >= n) return;
    std::size_t grown = std::max({capacity * 2, size + n, kInitial});
    auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(grown);
    if (size > 0) std::memcpy(bigger.get(), data.get(), size);
    data = std::move(bigger);
    capacity = grown;
  }
};

base::IoResult<std::vector<std::uint8_t>> refuse(std::string message) {
  return base::io_error(base::IoErrorKind::InvalidInput, std::move(message));
}

base::IoResult<void> refuse_text(std::string_view where) {
  return base::io_error(base::IoErrorKind::InvalidInput, fmt::format("the text of {} is not valid UTF-8", where));
}

// Builds one image and is used once, since run moves the bytes out. check_limits validates and
// encodes everything, write_collection lays out the pages, and write_header comes last. The
// address and size tables are indexed by arena key value and are filled as the layout goes on.
class Writer {
 public:
  explicit Writer(const DatabaseFile& db) : db_(db) {
    // Sized by capacity rather than by the number of live entries, because key values are used
    // directly as positions.
    node_addresses_.assign(db.index_nodes.capacity(), PageAddress::empty());
    document_addresses_.assign(db.documents.capacity(), PageAddress::empty());
    document_sizes_.assign(db.documents.capacity(), 0);
    staged_at_.assign(db.documents.capacity(), 0);
  }

  base::IoResult<std::vector<std::uint8_t>> run() {
    if (auto r = check_limits(); !r) return std::unexpected(r.error());
    image_.bytes.reserve(estimated_pages() * PAGE_SIZE);
    // The header must be page 0, so it is allocated first. It is filled last, once the collection
    // page ids and the final page count are known.
    image_.new_page(PageType::Header, NO_PAGE);
    BsonDocument collections;
    for (std::size_t c = 0; c < db_.collections.size(); ++c) {
      const auto& [name, collection] = db_.collections[c];
      std::uint32_t page = write_collection(collection, id_orders_[c]);
      if (!collections.try_insert(name, BsonValue(static_cast<std::int32_t>(page)))) {
        return refuse("Key contains null char, which is disallowed for bson");
      }
    }
    if (auto r = write_header(collections); !r) return std::unexpected(r.error());
    return std::move(image_.bytes);
  }

 private:
  // Everything that would leave no valid image is found before the first byte.
  // Room for the image, so it is not copied as it grows: small documents
  // close a data page once it has less than 7345 bytes free, so a page holds
  // at least 815 bytes of them; index pages hold at least 6760 bytes of nodes.
  std::size_t estimated_pages() const {
    // An upper guess that takes the smaller of two bounds. For 1000 documents of 100 bytes in one
    // collection, the block count gives 1000 pages and the byte count gives 100000 / 815 + 1 =
    // 123, so 123 is used.
    std::size_t data_pages = std::min(blocks_, data_bytes_ / 815 + db_.collections.size());
    // Counts 64 bytes per node, so 1000 nodes give 64000 / 6760 + 1 = 10 pages. Larger nodes can
    // exceed this; the vector then simply grows. The loop below adds a page per index, as indexes
    // do not share pages.
    std::size_t index_pages = db_.index_nodes.size() * 64 / 6760 + 1;
    for (const auto& [name, collection] : db_.collections) index_pages += collection.indexes.size();
    return 1 + db_.collections.size() + data_pages + index_pages;
  }

  // Does more than check: it also fills id_orders_, the staged encodings, the document sizes and
  // the totals behind estimated_pages. It must therefore run before any page is laid out.
  base::IoResult<void> check_limits() {
    if (db_.is_damaged()) {
      return base::io_error(base::IoErrorKind::InvalidData,
                            "the database was left half-changed by a failed operation and cannot be written");
    }
    // Room for documents of about half a kilobyte each up front, so the staging
    // buffer seldom grows and is copied: pages of it that stay unused are
    // never touched.
    staged_.make_room(db_.documents.size() * 512);
    // An empty BSON document takes 5 bytes, a four-byte length and a terminator. Each collection
    // adds a type byte, its name with a null, and a four-byte page id, so one named "users" brings
    // the total to 5 + 11 = 16.
    std::size_t collections_size = 5;
    for (const auto& [name, collection] : db_.collections) {
      if (name.find('\0') != std::string::npos)
        return base::io_error(base::IoErrorKind::InvalidInput, "Key contains null char, which is disallowed for bson");
      // A text that is not UTF-8 would make the whole file unreadable.
      if (!base::unicode::is_valid_utf8(name)) return refuse_text("a collection name");
      for (const auto& index : collection.indexes) {
        if (!base::unicode::is_valid_utf8(index.name) || !base::unicode::is_valid_utf8(index.expression)) {
          return refuse_text("an index definition of collection " + name);
        }
      }
      collections_size += 1 + name.size() + 1 + 4;
      // write_collection takes the front index as the primary one, so "_id" has to come first. The
      // limit of 255 below comes from the index count being stored in one byte.
      if (collection.indexes.empty() || collection.indexes.front().name != "_id") fatal("no entry found for key");
      if (collection.indexes.size() > 255) return base::io_error(base::IoErrorKind::InvalidInput, "End of Stream");
      std::size_t entries_size = 64 + 1;
      for (const auto& index : collection.indexes) {
        // Mirrors the fields written at the end of write_collection, and the two must change
        // together. An index "_id" on "$._id" takes 2 + 4 + 6 + 1 + 5 + 5 + 1 + 4 = 28 bytes,
        // after the 65 for the list heads area and the count.
        entries_size += 2 + index.name.size() + 1 + index.expression.size() + 1 + 1 + 5 + 5 + 1 + 4;
      }
      if (entries_size > PAGE_SIZE - 32) return base::io_error(base::IoErrorKind::InvalidInput, "End of Stream");
      // The order of the "_id" index also decides the order in which documents are placed on data
      // pages.
      id_orders_.push_back(index_helper::nodes_in_order(db_.index_nodes, collection.indexes.front()));
      for (ArenaKey node : id_orders_.back()) {
        auto document = db_.index_nodes[node].document;
        if (!document) fatal("invalid key");
        // Each document is encoded once, here, into the free end of one
        // buffer; the data blocks take plain copies later. Only a document
        // that does not fit the room left is measured first.
        const BsonDocument& content = *db_.documents[*document].value.as_document();
        if (auto bad = bson::find_invalid_utf8(content)) {
          return refuse_text("field " + bad->path + " of a document in collection " + name);
        }
        auto written = bson::encode_bson_document(content, staged_.free());
        if (!written) {
          const std::uint64_t needed = bson_size(content);
          // Checked before make_room, so an oversized document is refused without allocating for
          // it. The same test after encoding covers documents that did fit the free room.
          if (needed > MAX_DOCUMENT_SIZE) {
            return base::io_error(base::IoErrorKind::InvalidInput, "assertion failed: length <= MAX_DOCUMENT_SIZE");
          }
          staged_.make_room(static_cast<std::size_t>(needed));
          written = bson::encode_bson_document(content, staged_.free());
          if (!written) fatal("document does not fit its blocks");
        }
        const std::size_t size = *written;
        if (size > MAX_DOCUMENT_SIZE) {
          return base::io_error(base::IoErrorKind::InvalidInput, "assertion failed: length <= MAX_DOCUMENT_SIZE");
        }
        document_sizes_[document->value] = size;
        staged_at_[document->value] = staged_.size;
        staged_.size += size;
        data_bytes_ += size;
        // Rounds up: one byte more than MAX_BLOCK_DATA_SIZE counts as two blocks.
        blocks_ += (size + MAX_BLOCK_DATA_SIZE - 1) / MAX_BLOCK_DATA_SIZE;
      }
    }
    if (collections_size > PAGE_SIZE - 192) return base::io_error(base::IoErrorKind::InvalidInput, "End of Stream");
    return {};
  }

  // Works in passes because addresses are known only after placement. Documents go first, since
  // index nodes store their addresses; then all nodes, then the links between them, and last the
  // collection page, which needs the list heads and the head and tail addresses.
  std::uint32_t write_collection(const Collection& collection, const std::vector<ArenaKey>& id_nodes) {
    // Allocated before anything else of the collection because its id is stamped into the data and
    // index pages that follow.
    std::uint32_t collection_page = image_.new_page(PageType::Collection, NO_PAGE);
    DataFreeLists lists;
    lists.collection_page = collection_page;
    const CollectionIndex& id_index = collection.indexes.front();

    for (ArenaKey node : id_nodes) {
      DocumentKey document = *db_.index_nodes[node].document;
      const std::size_t size = document_sizes_[document.value];
      const std::uint8_t* encoded = staged_.data.get() + staged_at_[document.value];
      PageWriter blocks(image_, lists, size);
      if (size <= MAX_BLOCK_DATA_SIZE) {
        // Most documents fit one block.
        std::memcpy(blocks.next_slice().data(), encoded, size);
      } else {
        BufferWriter writer(blocks);
        if (!writer.write_bytes(encoded, size)) fatal("document does not fit its blocks");
      }
      document_addresses_[document.value] = blocks.first();
    }

    std::vector<std::uint32_t> index_list_heads;
    std::vector<std::vector<ArenaKey>> orders;
    for (const auto& index : collection.indexes) {
      // A separate list head per index keeps nodes of different indexes on different pages.
      std::uint32_t head = NO_PAGE;
      std::vector<ArenaKey> order =
          &index == &id_index ? id_nodes : index_helper::nodes_in_order(db_.index_nodes, index);
      write_index_node(index.head, head, collection_page);
      write_index_node(index.tail, head, collection_page);
      for (ArenaKey node : order) write_index_node(node, head, collection_page);
      index_list_heads.push_back(head);
      orders.push_back(std::move(order));
    }
    // Links can point forward to nodes placed later, so they are written once every node of the
    // collection's indexes has an address.
    for (std::size_t i = 0; i < collection.indexes.size(); ++i) {
      write_node_links(collection.indexes[i].head);
      write_node_links(collection.indexes[i].tail);
      for (ArenaKey node : orders[i]) write_node_links(node);
    }
    // Chains the nodes of one document across indexes, in bytes 7 to 11 of each node. Nodes A, B
    // and C become A to B, B to C, and C to the empty address.
    for (ArenaKey node : id_nodes) {
      const auto& nodes = db_.documents[*db_.index_nodes[node].document].nodes;
      for (std::size_t i = 0; i < nodes.size(); ++i) {
        PageAddress next = i + 1 < nodes.size() ? node_addresses_[nodes[i + 1].value] : PageAddress::empty();
        std::uint8_t* item = image_.item(node_addresses_[nodes[i].value]);
        store_u32(item + 7, next.page_id);
        item[11] = next.index;
      }
    }

    // The view is taken here, after the last allocation for this collection, so it stays valid
    // while the body is written.
    PageWriterView page = image_.page(collection_page);
    BufferWriter body(MutableByteSpan(page.data() + 32, PAGE_SIZE - 32));
    bool ok = true;
    for (std::uint32_t head : lists.heads) ok = ok && body.write_u32(head).has_value();
    // The five heads take 20 bytes, so 44 are skipped and the index count lands at offset 64 of
    // the body, byte 96 of the page.
    ok = ok && body.skip(64 - body.position()).has_value();
    ok = ok && body.write_u8(static_cast<std::uint8_t>(collection.indexes.size())).has_value();
    for (std::size_t i = 0; i < collection.indexes.size() && ok; ++i) {
      const auto& index = collection.indexes[i];
      ok = body.write_u8(index.slot) && body.write_u8(index.index_type) && body.write_cstring(index.name) &&
           body.write_cstring(index.expression) && body.write_u8(index.unique ? 1 : 0) &&
           body.write_page_address(node_addresses_[index.head.value]) &&
           body.write_page_address(node_addresses_[index.tail.value]) && body.write_u8(index.reserved) &&
           body.write_u32(index_list_heads[i]);
    }
    if (!ok) fatal("End of Stream");  // ruled out by check_limits
    return collection_page;
  }

  // Places a node and records its address, leaving its links for write_node_links. A new page is
  // made only when the list is empty, so the list holds at most one open page.
  void write_index_node(ArenaKey key, std::uint32_t& list_head, std::uint32_t collection_page) {
    const IndexNode& node = db_.index_nodes[key];
    // Twelve fixed bytes, ten per level for the previous and next addresses, then the key. With
    // two levels the links fill bytes 12 to 31 and the key starts at 32.
    std::size_t length = 12 + 10 * static_cast<std::size_t>(node.levels) + index_key_length(node.key);
    std::uint32_t page_id = list_head;
    if (page_id == NO_PAGE) page_id = image_.new_page(PageType::Index, collection_page);
    // Read before the slot is changed below: 0 means that the page is already on the open list and
    // must not be pushed twice.
    std::uint8_t before = image_.page(page_id).page_list_slot();
    std::uint8_t slot = image_.page(page_id).insert_item(length);
    PageWriterView page = image_.page(page_id);
    std::size_t free = page.free_space();
    bool on_list = before == 0;
    if (page.items_count() == 255 || free < kIndexListThreshold) {
      if (on_list) image_.remove_free_page(page_id, list_head);
      image_.page(page_id).set_page_list_slot(1);
    } else {
      if (!on_list) image_.push_free_page(page_id, list_head);
      image_.page(page_id).set_page_list_slot(0);
    }

    PageAddress address{page_id, slot};
    node_addresses_[key.value] = address;
    MutableByteSpan item = image_.page(page_id).item(slot);
    item[0] = node.slot;
    item[1] = node.levels;
    // Nodes without a document get the empty address. For the others, the document must already
    // have been placed.
    PageAddress data = node.document ? document_addresses_[node.document->value] : PageAddress::empty();
    store_u32(item.data() + 2, data.page_id);
    item[6] = data.index;
    if (!write_index_key(item, 12 + 10 * static_cast<std::size_t>(node.levels), node.key)) fatal("index key too long");
  }

  // Level k starts at byte 12 + 10 * k, five bytes for the previous address and five for the next.
  // Level 1 thus has its previous address in bytes 22 to 26 and its next in 27 to 31. A missing
  // neighbour is stored as the empty address.
  void write_node_links(ArenaKey key) {
    const IndexNode& node = db_.index_nodes[key];
    std::uint8_t* item = image_.item(node_addresses_[key.value]);
    for (std::size_t k = 0; k < node.levels; ++k) {
      PageAddress prev = node.prev[k] ? node_addresses_[node.prev[k]->value] : PageAddress::empty();
      PageAddress next = node.next[k] ? node_addresses_[node.next[k]->value] : PageAddress::empty();
      store_u32(item + 12 + 10 * k, prev.page_id);
      item[16 + 10 * k] = prev.index;
      store_u32(item + 17 + 10 * k, next.page_id);
      item[21 + 10 * k] = next.index;
    }
  }

  // Fills page 0 through a raw pointer, which is sound because no page is added from here on. The
  // 27 characters of kHeaderInfo fill bytes 32 to 58, right up to the byte at 59.
  base::IoResult<void> write_header(const BsonDocument& collections) {
    std::uint8_t* p = image_.bytes.data();
    std::memcpy(p + 32, kHeaderInfo.data(), kHeaderInfo.size());
    p[59] = 8;
    store_u32(p + 60, NO_PAGE);
    // Stores the id of the last page, not the count, so this has to wait until all pages exist.
    store_u32(p + 64, image_.page_count() - 1);
    store_i64(p + 68, db_.creation_time.ticks());
    store_u32(p + 76, db_.user_version);
    store_u32(p + 80, db_.collation_lcid);
    store_u32(p + 84, db_.collation_sort_options);
    store_u32(p + 88, db_.timeout);
    p[96] = db_.utc_date ? 1 : 0;
    store_u32(p + 97, db_.checkpoint);
    store_i64(p + 101, db_.limit_size);
    p[191] = 0;
    if (auto r = bson::encode_bson_document(collections, MutableByteSpan(p + 192, PAGE_SIZE - 192)); !r) {
      return base::io_error(base::IoErrorKind::InvalidInput, r.error().to_string());
    }
    return {};
  }

  const DatabaseFile& db_;
  Image image_;
  std::vector<PageAddress> node_addresses_;
  std::vector<PageAddress> document_addresses_;
  std::vector<std::size_t> document_sizes_;
  // One entry per collection, in the order of db_.collections; run pairs them by position.
  std::vector<std::vector<ArenaKey>> id_orders_;
  // Every document's encoding, one after the other, and where each starts.
  Staging staged_;
  std::vector<std::size_t> staged_at_;
  std::size_t data_bytes_ = 0;
  std::size_t blocks_ = 0;
};

}  // namespace

base::IoResult<std::vector<std::uint8_t>> DatabaseFile::to_bytes() const { return Writer(*this).run(); }

}  // namespace litedb::file_io
