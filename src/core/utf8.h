// UTF-8 checks and decoding for texts that come from outside (environment,
// files, paths, stored rows). Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvantis {

// One step through a UTF-8 text: the code point at a position and the bytes it
// takes. For an invalid sequence (a stray byte, a truncated or overlong form, a
// surrogate, a value past U+10FFFF) `valid` is false, `code_point` is 0 and
// `length` covers the bytes (at least 1) that form its maximal invalid prefix.
struct Utf8Char {
  char32_t code_point;
  std::size_t length;
  bool valid;
};

// Decodes the sequence starting at text[i] (i < text.size()).
Utf8Char decode_utf8(std::string_view text, std::size_t i);

// True for valid UTF-8.
bool is_utf8(std::string_view text);

// Where to end the first piece when `text` is cut into pieces of at most `max`
// bytes (max at least 4): `max`, or a little before it when a character that
// is valid as far as `text` goes would be split there, whether it continues
// past `max` within `text` or past the end of `text` (more may follow). Bytes
// that are not valid UTF-8 never move the cut. Gives text.size() when that is
// below `max`.
std::size_t utf8_cut(std::string_view text, std::size_t max);

// The text with each invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

// The text without Unicode white space (the White_Space property) at either
// end; bytes that are not valid UTF-8 are not white space.
std::string_view trim_space(std::string_view text);

// True for the code points with the Unicode White_Space property.
bool is_unicode_white_space(char32_t code_point);

// The words of `text`: the pieces between runs of Unicode white space, in
// order, none empty. Bytes that are not valid UTF-8 count as word characters.
std::vector<std::string_view> split_unicode_white_space(std::string_view text);

}  // namespace orvantis
