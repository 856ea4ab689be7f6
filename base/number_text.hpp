#pragma once
// Decimal text of doubles shared by the JSON reader's messages and the LiteDB
// value texts: the shortest digits that read back to the same double, laid out
// without an exponent.

#include <string>

namespace base {

// "1.5", "0.0000001", "-0", "18446744073709552000" (2^64: the shortest digits
// padded with zeros, not the exact binary expansion "18446744073709551616").
// Whole values get no fraction; callers that want ".0" add it. NaN and the
// infinities come out as "nan", "inf" and "-inf".
std::string shortest_positional(double value);

}  // namespace base
