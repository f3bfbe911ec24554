// UTF-8 decoding that never fails: malformed input turns into U+FFFD.
#pragma once

#include <cstddef>
#include <vector>

namespace glyphcast {

constexpr char32_t kReplacement = 0xFFFD;

// Appends the code points of `length` bytes of `text` to `out`.  Every maximal
// malformed subsequence (bad lead byte, truncated or overlong sequence,
// surrogate, value above U+10FFFF) becomes one U+FFFD.  Reads no byte past
// `length`.
void decode_utf8(const char *text, size_t length, std::vector<char32_t> &out);

}  // namespace glyphcast
