#pragma once
// The byte layout of data file pages: page headers, the slot table and the
// items it locates. Every function works on one page and never reads or writes
// outside it.

#include <cstdint>
#include <optional>
#include <span>

#include "litedb/file_io/detail/buffer.hpp"
#include "litedb/file_io/detail/bytes.hpp"

namespace litedb::file_io {

inline constexpr std::size_t PAGE_SIZE = 8192;
inline constexpr std::size_t PAGE_HEADER_SIZE = 32;
inline constexpr std::size_t SLOT_SIZE = 4;
inline constexpr std::size_t MAX_BLOCK_DATA_SIZE = 8150;
inline constexpr std::size_t DATA_BLOCK_HEADER_SIZE = 6;
inline constexpr std::size_t MAX_DOCUMENT_SIZE = 2047 * MAX_BLOCK_DATA_SIZE;
inline constexpr std::size_t MAX_INDEX_KEY_LENGTH = 1023;
inline constexpr std::uint8_t MAX_LEVELS = 32;
inline constexpr std::uint32_t NO_PAGE = 0xFFFFFFFF;

enum class PageType : std::uint8_t { Empty = 0, Header = 1, Collection = 2, Index = 3, Data = 4 };

// Offsets of the page header fields.
namespace page_field {
inline constexpr std::size_t page_id = 0;
inline constexpr std::size_t page_type = 4;
inline constexpr std::size_t prev_page_id = 5;
inline constexpr std::size_t next_page_id = 9;
inline constexpr std::size_t page_list_slot = 13;
inline constexpr std::size_t transaction_id = 14;
inline constexpr std::size_t is_confirmed = 18;
inline constexpr std::size_t col_id = 19;
inline constexpr std::size_t items_count = 23;
inline constexpr std::size_t used_bytes = 24;
inline constexpr std::size_t fragmented_bytes = 26;
inline constexpr std::size_t next_free_position = 28;
inline constexpr std::size_t highest_index = 30;
}  // namespace page_field

// A read-only view of one page.
class PageView {
 public:
  explicit PageView(const std::uint8_t* bytes) : p_(bytes) {}
  std::uint32_t page_id() const { return load_u32(p_ + page_field::page_id); }
  std::uint8_t page_type() const { return p_[page_field::page_type]; }
  std::uint8_t items_count() const { return p_[page_field::items_count]; }
  std::uint8_t highest_index() const { return p_[page_field::highest_index]; }
  std::uint16_t slot_length(std::uint8_t i) const { return load_u16(p_ + slot_offset(i)); }
  std::uint16_t slot_position(std::uint8_t i) const { return load_u16(p_ + slot_offset(i) + 2); }

  // Whether slot i holds an item for the parser: the page has items, i is not
  // above the highest index and the slot's length is not 0.
  bool slot_in_use(std::uint8_t i) const;
  // The item of slot i, or nothing when its position and length leave the
  // area between the header and the slot table.
  std::optional<ByteSpan> item_slice(std::uint8_t i) const;

  static std::size_t slot_offset(std::uint8_t i) { return PAGE_SIZE - SLOT_SIZE * (static_cast<std::size_t>(i) + 1); }
  const std::uint8_t* data() const { return p_; }

 private:
  const std::uint8_t* p_;
};

// A page being written: the header bookkeeping of page_insert_item.
class PageWriterView {
 public:
  explicit PageWriterView(std::uint8_t* bytes) : p_(bytes) {}

  // Writes the header of a fresh page onto zeroed bytes.
  void init(std::uint32_t page_id, PageType type, std::uint32_t col_id);

  std::uint32_t page_id() const { return load_u32(p_ + page_field::page_id); }
  std::uint8_t items_count() const { return p_[page_field::items_count]; }
  std::uint8_t page_list_slot() const { return p_[page_field::page_list_slot]; }
  void set_page_list_slot(std::uint8_t v) { p_[page_field::page_list_slot] = v; }
  std::uint32_t prev_page_id() const { return load_u32(p_ + page_field::prev_page_id); }
  std::uint32_t next_page_id() const { return load_u32(p_ + page_field::next_page_id); }
  void set_prev_page_id(std::uint32_t v) { store_u32(p_ + page_field::prev_page_id, v); }
  void set_next_page_id(std::uint32_t v) { store_u32(p_ + page_field::next_page_id, v); }

  // 8160 - used bytes - slot table, or 0 once the page holds 255 items.
  std::size_t free_space() const;
  // Adds an item of n bytes and returns its slot; the item's bytes are then at
  // item(slot). The writer only calls it when free_space() >= n + 4.
  std::uint8_t insert_item(std::size_t n);
  MutableByteSpan item(std::uint8_t slot) const;
  std::uint8_t* data() const { return p_; }

 private:
  std::uint8_t* p_;
};

}  // namespace litedb::file_io
