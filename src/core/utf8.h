// UTF-8 checks for texts that come from outside (environment, files, paths).
// Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace orvantis {

// True for valid UTF-8.
bool is_utf8(std::string_view text);

// The text with each invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

// The text without Unicode white space (the White_Space property) at either
// end; bytes that are not valid UTF-8 are not white space.
std::string_view trim_space(std::string_view text);

}  // namespace orvantis
