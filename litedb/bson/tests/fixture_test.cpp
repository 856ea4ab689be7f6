// Documents stored by the real engine: every one must decode, and encode back to
// exactly the stored bytes.

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "base/testing/temp_dir.hpp"
#include "litedb/bson/binary.hpp"
#include "litedb/bson/document.hpp"
#include "litedb/bson/json.hpp"

namespace litedb::bson {
namespace {

constexpr std::size_t kPageSize = 8192;

// Throws naming the file when it is missing, so a lost fixture never reads as an empty one.
std::vector<std::uint8_t> read_file(const std::string& path) {
  const std::string text = base::testing::TempDir::read_file(path);
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::uint32_t u16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }
// The top byte is widened to unsigned first, since shifting it by 24 as an int could reach the
// sign bit.
std::uint32_t u32(const std::uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24); }

// Just enough of the page layout to find the data-block chains of documents.
struct StoredDocuments {
  // One stored piece of a document. data points into the file buffer of the owning
  // StoredDocuments, so it is valid only as long as that buffer lives.
  struct Block {
    bool first;
    std::uint64_t next;  // page id << 8 | slot; ~0 for none
    std::span<const std::uint8_t> data;
  };
  std::vector<std::uint8_t> file;
  std::map<std::uint64_t, Block> blocks;

  explicit StoredDocuments(const std::string& path) : file(read_file(path)) {
    // Counts whole pages only, so a partial page at the end of the file is ignored and an empty
    // file yields no blocks.
    for (std::size_t page = 0; page + 1 <= file.size() / kPageSize; ++page) {
      const std::uint8_t* p = file.data() + page * kPageSize;
      if (p[4] != 4 || p[23] == 0 || p[30] == 255) continue;  // data pages with items only
      // p[30] is the highest slot number, not a count, hence the inclusive bound.
      for (std::uint32_t slot = 0; slot <= p[30]; ++slot) {
        // The slot table grows backwards from the page end, 4 bytes per slot: slot 0 sits at
        // offset 8188, slot 1 at 8184. Each entry holds a length and then a position within the
        // page.
        const std::uint8_t* s = p + kPageSize - 4 * (slot + 1);
        const std::uint32_t length = u16(s), position = u16(s + 2);
        // An empty slot has no item to read, and length - 6 would wrap around for it.
        if (length == 0) continue;
        const std::uint8_t* item = p + position;
        const std::uint32_t next_page = u32(item + 1);
        // Uses the same form as the map key, so the chain can be followed by plain lookup. Page 3,
        // slot 2 becomes 3 * 256 + 2 = 770. The all-ones page number marks the end of the chain.
        const std::uint64_t next = next_page == 0xFFFFFFFF ? ~0ULL : (std::uint64_t{next_page} << 8 | item[5]);
        // The item starts with 6 header bytes: a flag that is 0 in the first block of a document,
        // the next page in 4 bytes and the next slot in one. The rest is document data.
        blocks[std::uint64_t{page} << 8 | slot] = Block{item[0] == 0, next, {item + 6, length - 6}};
      }
    }
  }

  // The data slices of each document, in chain order.
  std::vector<std::vector<std::span<const std::uint8_t>>> documents() const {
    std::vector<std::vector<std::span<const std::uint8_t>>> out;
    for (const auto& [address, block] : blocks) {
      // Continuation blocks are picked up through the chain of their first block, so starting from
      // them would return fragments. The map is ordered by address, which puts documents in page
      // and slot order of their first blocks.
      if (!block.first) continue;
      std::vector<std::span<const std::uint8_t>> slices{block.data};
      for (std::uint64_t next = block.next; next != ~0ULL;) {
        // at() throws if a chain names a block that was not collected, so a broken link cannot
        // pass as a short document.
        const Block& b = blocks.at(next);
        slices.push_back(b.data);
        next = b.next;
      }
      out.push_back(std::move(slices));
    }
    return out;
  }
};

std::vector<BsonDocument> decode_all(const std::string& name) {
  const StoredDocuments stored(std::string(QUELB_SOURCE_DIR) + "/litedb/tests/fixtures/" + name);
  EXPECT_FALSE(stored.file.empty()) << name;
  std::vector<BsonDocument> docs;
  for (const auto& slices : stored.documents()) {
    std::vector<std::uint8_t> joined;
    // A document may be split anywhere between blocks, so its slices are joined before decoding.
    for (const auto& s : slices) joined.insert(joined.end(), s.begin(), s.end());

    auto doc = decode_bson_document(joined);
    if (!doc) {
      ADD_FAILURE() << name << ": " << doc.error().to_string();
      // The failure is recorded and the other documents are still decoded. The caller's count then
      // comes out short as well.
      continue;
    }
    const auto bytes = to_bson_bytes(*doc);
    EXPECT_TRUE(bytes.has_value());
    // The expected size is the length field in the first four stored bytes, which lets the joined
    // data be longer than the document.
    EXPECT_EQ(bytes->size(), u32(joined.data()));
    EXPECT_TRUE(std::equal(bytes->begin(), bytes->end(), joined.begin())) << name << ": " << doc->debug_string();
    docs.push_back(std::move(*doc));
  }
  return docs;
}

TEST(StoredDocuments, DecodeAndReencodeByteForByte) {
  struct Row {
    const char* file;
    std::size_t documents;
  };
  const std::vector<Row> rows = {
      {"types.liteDb", 65 + 17},
      {"projects.liteDb", 30 + 3},
      {"big.liteDb", 1334},
      {"indexes.liteDb", 57 + 20},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.file);
    EXPECT_EQ(decode_all(r.file).size(), r.documents);
  }
}

TEST(StoredDocuments, ValuesOfEveryKind) {
  std::map<std::string, std::string> by_key;
  for (const BsonDocument& d : decode_all("types.liteDb")) {
    // Documents whose "k" is not a string are passed over. Should a key occur twice, the later
    // document replaces the earlier one.
    if (const std::string* k = d.index("k").as_string()) by_key[*k] = to_json(d.index("v"));
  }
  // Decimals are written under the same "$numberLong" tag as 64-bit integers, and NaN becomes
  // null. The row with a zero byte gives its length, 5, explicitly, because a string built from
  // the bare literal would end at that byte.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"int32 min", "-2147483648"},
      {"int64 min", R"({"$numberLong":"-9223372036854775808"})"},
      {"double -0", "-0"},
      {"double pi", "3.141592653589793"},
      {"double NaN", "null"},
      {"double 123456789.125", "123456789.125"},
      {"decimal -0.0001000", R"({"$numberLong":"-0.0001000"})"},
      {"decimal min", R"({"$numberLong":"-79228162514264337593543950335"})"},
      {"decimal 1e-28", R"({"$numberLong":"0.0000000000000000000000000001"})"},
      {"string nul", std::string("\"a\0b\"", 5)},
      {"string astral",
       "\"\xF0\x9F\x98\x80 \xF0\x9D\x84\x9E \xF0\x9F\x8F\xB3\xEF\xB8\x8F\xE2\x80\x8D\xF0\x9F\x8C\x88\""},
      {"binary empty", R"({"$binary":""})"},
      {"objectid parsed", R"({"$oid":"507f1f77bcf86cd799439011"})"},
      // Stored bytes as they are, no reordering of the first groups.
      {"guid", R"({"$guid":"5bad8f0fcbd99f46a16570867728950e"})"},
      {"datetime min", R"({"$date":"0001-01-01T00:00:00.0000000Z"})"},
      {"datetime 1601", R"({"$date":"1601-01-01T00:00:00.0000000Z"})"},
      {"datetime 1969", R"({"$date":"1969-07-20T20:17:40.0000000Z"})"},
      {"datetime ms", R"({"$date":"2024-02-29T12:34:56.7890000Z"})"},
      // The peer stores its largest date as 10000-01-01; it reads back as the largest date.
      {"datetime max", R"({"$date":"9999-12-31T23:59:59.9999999Z"})"},
      {"minvalue", R"({"$minValue":"1"})"},
      {"maxvalue", R"({"$maxValue":"1"})"},
      {"document", R"({"a":{"b":{"c":1}},"x":"y"})"},
      {"array", R"([1,"two",[3],{"four":4},null])"},
  };
  for (const auto& [key, json] : rows) {
    SCOPED_TRACE(key);
    // Checked first because operator[] would insert an empty text for a missing key and hide the
    // real cause.
    ASSERT_TRUE(by_key.contains(key));
    EXPECT_EQ(by_key[key], json);
  }
}

// The real engine's index order under the ordinal collation is UTF-16 code-unit
// order; the keys include Cyrillic, CJK and an emoji.
TEST(StoredDocuments, StringOrderMatchesTheOrdinalIndex) {
  std::istringstream in(base::testing::TempDir::read_file(std::string(QUELB_SOURCE_DIR) +
                                                          "/litedb/tests/fixtures/projects-ordinal.order.jsonl"));
  std::string line;
  std::size_t checked = 0;
  while (std::getline(in, line)) {
    const boost::json::value v = boost::json::parse(line);
    // Each line describes one index; only the "Path" index is compared here.
    if (v.at("index").as_string() != "Path") continue;
    std::vector<BsonValue> keys;
    for (const auto& entry : v.at("order").as_array()) {
      // The first element of an order entry is the key.
      keys.emplace_back(std::string(entry.as_array().at(0).as_string()));
    }
    for (std::size_t i = 1; i < keys.size(); ++i) {
      SCOPED_TRACE(keys[i - 1].debug_string() + " then " + keys[i].debug_string());
      // Neighbours may be equal, so only a descending pair is an error.
      EXPECT_NE(BsonValue::cmp(keys[i - 1], keys[i]), std::strong_ordering::greater);
    }
    checked += keys.size();
  }
  // Without this total the test would pass having compared nothing if no line named the "Path"
  // index.
  EXPECT_EQ(checked, 30u);
}

}  // namespace
}  // namespace litedb::bson
