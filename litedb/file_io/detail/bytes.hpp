#pragma once
// The page code reads and writes its packed fields with the toolkit's
// little-endian helpers.

#include "base/little_endian.hpp"

namespace litedb::file_io {

using base::le::load_i32;
using base::le::load_i64;
using base::le::load_u16;
using base::le::load_u32;
using base::le::load_u64;
using base::le::store_i32;
using base::le::store_i64;
using base::le::store_u16;
using base::le::store_u32;
using base::le::store_u64;

}  // namespace litedb::file_io
