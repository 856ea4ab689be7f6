/*
 * Reads and fills 8192-byte pages in which items grow upwards from the 32-byte header and the slot
 * table grows downwards from the page's end. Each slot holds a length and then a position, two
 * bytes each. A page under construction needs init first; insert_item then reserves space and a
 * slot, and the caller fills the bytes through item.
 */
#include "litedb/file_io/detail/page.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace litedb::file_io {

bool PageView::slot_in_use(std::uint8_t i) const {
  // The count is tested first because an empty page has a highest index of 255, which would let
  // every i through.
  return items_count() != 0 && i <= highest_index() && slot_length(i) != 0;
}

std::optional<ByteSpan> PageView::item_slice(std::uint8_t i) const {
  std::size_t position = slot_position(i);
  std::size_t length = slot_length(i);
  // A highest index of 2 means three slots, 12 bytes, so items must end at or before 8180.
  std::size_t footer = highest_index() == 255 ? 0 : (static_cast<std::size_t>(highest_index()) + 1) * SLOT_SIZE;
  if (position < PAGE_HEADER_SIZE || position + length > PAGE_SIZE - footer) return std::nullopt;
  return ByteSpan(p_ + position, length);
}

void PageWriterView::init(std::uint32_t page_id, PageType type, std::uint32_t col_id) {
  store_u32(p_ + page_field::page_id, page_id);
  p_[page_field::page_type] = static_cast<std::uint8_t>(type);
  // Fills bytes 5 to 17 with ones: both page links become NO_PAGE, and the list slot and
  // transaction id are all ones too.
  std::memset(p_ + page_field::prev_page_id, 0xFF, page_field::is_confirmed - page_field::prev_page_id);
  p_[page_field::is_confirmed] = 0;
  store_u32(p_ + page_field::col_id, col_id);
  p_[page_field::items_count] = 0;
  store_u16(p_ + page_field::used_bytes, 0);
  store_u16(p_ + page_field::fragmented_bytes, 0);
  store_u16(p_ + page_field::next_free_position, PAGE_HEADER_SIZE);
  p_[page_field::highest_index] = 255;
}

std::size_t PageWriterView::free_space() const {
  // Slots run from 0 to 254, since a highest index of 255 stands for no slots at all.
  if (items_count() == 255) return 0;
  std::uint8_t highest = p_[page_field::highest_index];
  std::size_t footer = highest == 255 ? 0 : (static_cast<std::size_t>(highest) + 1) * SLOT_SIZE;
  // After one item of 100 bytes: 8192 - 32 - 100 - 4 = 8056.
  return PAGE_SIZE - PAGE_HEADER_SIZE - load_u16(p_ + page_field::used_bytes) - footer;
}

std::uint8_t PageWriterView::insert_item(std::size_t n) {
  // The writer sizes every item before choosing its page; reaching either of
  // these means its own bookkeeping is broken, so no image could be trusted.
  if (free_space() < n + SLOT_SIZE) {
    std::fputs("length must be always lower than current free space\n", stderr);
    std::abort();
  }
  // free_space counts holes between items as free, but new items go only at the next free
  // position, so a page with holes could overrun.
  if (load_u16(p_ + page_field::fragmented_bytes) != 0) {
    std::fputs("Our implementation doesn't remove blocks so not fragmented\n", stderr);
    std::abort();
  }
  std::uint8_t highest = p_[page_field::highest_index];
  std::uint8_t slot = static_cast<std::uint8_t>(highest + 1);  // 0 on a page without items
  // A page whose items fill every slot up to the highest has no gap to reuse.
  if (highest != 255 && p_[page_field::items_count] != highest + 1) {
    for (std::uint8_t i = 0; i < highest; ++i) {
      // An item's position is at least 32, so a position of 0 marks an unused slot. With slots 0,
      // 2 and 3 filled, the new item takes slot 1.
      if (load_u16(p_ + PageView::slot_offset(i) + 2) == 0) {
        slot = i;
        break;
      }
    }
  }
  // A reused gap lies below the highest index, which then stays as it is.
  if (highest == 255 || highest < slot) p_[page_field::highest_index] = slot;
  std::uint16_t position = load_u16(p_ + page_field::next_free_position);
  std::size_t slot_at = PageView::slot_offset(slot);
  store_u16(p_ + slot_at, static_cast<std::uint16_t>(n));
  store_u16(p_ + slot_at + 2, position);
  p_[page_field::items_count] = static_cast<std::uint8_t>(p_[page_field::items_count] + 1);
  store_u16(p_ + page_field::used_bytes, static_cast<std::uint16_t>(load_u16(p_ + page_field::used_bytes) + n));
  store_u16(p_ + page_field::next_free_position, static_cast<std::uint16_t>(position + n));
  return slot;
}

// Uses the stored position and length unchecked, so `slot` must come from insert_item on this
// page.
MutableByteSpan PageWriterView::item(std::uint8_t slot) const {
  std::size_t at = PageView::slot_offset(slot);
  return MutableByteSpan(p_ + load_u16(p_ + at + 2), load_u16(p_ + at));
}

}  // namespace litedb::file_io
