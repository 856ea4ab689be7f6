#pragma once
// Gzip decoding ahead of the reader, on a thread of its own, with the zip
// component's inflater, which takes about half of zlib's time: the reader
// parses and writes while the next megabytes are being inflated.
//
// It stands in for GzipDecoder where its caller can start over. It hands out
// only bytes that GzipDecoder gives too, and only where GzipDecoder could not
// fail instead:
// - zlib, asked for bytes up to a point, goes on past it as far as its input
//   buffer reaches without producing anything (the end of a block, the next
//   block's header and code tables, the gzip trailer) and fails the read for
//   damage it finds there; so a read is answered only once the byte after it
//   has been inflated, which shows that there is no such damage;
// - GzipDecoder fails a read that finds the input at its end without asking
//   zlib for what zlib still holds; so nothing decoded from the source's last
//   bytes is handed out: the inflater never sees the last 8 (a whole member's
//   Deflate data ends before its 8-byte trailer).
// The inflater accepts exactly the streams zlib accepts, with the same bytes,
// so every byte it hands out before an error is one zlib hands out too. The
// fuzz target gzip_read_ahead holds the decoder to all of this.
//
// What it does not decode the way GzipDecoder does, it does not decode at
// all: the first member's end (its trailer and any further members), damaged
// or cut-short data, a header with fields other than a name and a comment, a
// failing source. The read that reaches one of them fails, and gave_up() then
// tells the caller to start over with GzipDecoder from the first byte, which
// gives the exact outcome, error message included.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/io_error.hpp"
#include "core/zip/streams.hpp"

namespace brumo_vpm::tar {

class GzipReadAhead final : public zip::ByteSource {
 public:
  // Starts decoding `compressed` from its current position at the first read;
  // the source must outlive the decoder and is read by its thread until the
  // decoder is destroyed.
  explicit GzipReadAhead(zip::ByteSource& compressed);
  // Stops the decoding thread and waits for it.
  ~GzipReadAhead() override;
  GzipReadAhead(const GzipReadAhead&) = delete;
  GzipReadAhead& operator=(const GzipReadAhead&) = delete;

  // Up to `size` bytes, fewer when the thread is behind. Fails, with
  // gave_up() set, where GzipDecoder has to take over.
  base::IoResult<std::size_t> read(std::uint8_t* buffer, std::size_t size) override;
  bool gave_up() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace brumo_vpm::tar
