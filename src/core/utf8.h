// UTF-8 checks for texts that come from outside (environment, files, paths).
// Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvantis {

// True for valid UTF-8.
bool is_utf8(std::string_view text);

// The text with each invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

// The text without Unicode white space (the White_Space property) at either
// end; bytes that are not valid UTF-8 are not white space.
std::string_view trim_space(std::string_view text);

// The code point of the UTF-8 sequence that starts at text[i] (i < size) and
// its length in bytes. An invalid sequence gives no code point and the length
// of its maximal invalid prefix (at least 1), as utf8_lossy replaces it.
struct DecodedCodePoint {
  std::optional<char32_t> code_point;
  std::size_t length;
};
DecodedCodePoint decode_utf8_at(std::string_view text, std::size_t i);

// True for the code points with the Unicode White_Space property.
bool is_unicode_white_space(char32_t code_point);

// The words of `text`: the pieces between runs of Unicode white space, in
// order, none empty. Bytes that are not valid UTF-8 count as word characters.
std::vector<std::string_view> split_unicode_white_space(std::string_view text);

}  // namespace orvantis
