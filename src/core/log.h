// Structured log lines and plain output lines, written whole under one lock.
//
// A log event is one line on standard output:
//   2026-12-16T10:23:08.123456Z  INFO message name=value name=value
// Field values are given already formatted (plain text, a number, or a debug
// form); `field()` formats any fmt-printable value. Colour is chosen once by
// `init`. Every function here is safe to call from any thread.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace orvantis::log {

enum class Level { kTrace, kDebug, kInfo, kWarn, kError };

struct Field {
  std::string_view name;
  std::string value;
};

// A field from any value fmt can print with "{}".
template <class T>
Field field(std::string_view name, const T& value) {
  return Field{name, fmt::format("{}", value)};
}

// Sets colouring: on unless NO_COLOR is set to a non-empty UTF-8 value now.
// Lines written before init are uncoloured.
void init();
// Sets colouring explicitly (tests).
void set_color(bool on);

void event(Level level, std::string_view message, std::initializer_list<Field> fields = {});

inline void trace(std::string_view m, std::initializer_list<Field> f = {}) { event(Level::kTrace, m, f); }
inline void debug(std::string_view m, std::initializer_list<Field> f = {}) { event(Level::kDebug, m, f); }
inline void info(std::string_view m, std::initializer_list<Field> f = {}) { event(Level::kInfo, m, f); }
inline void warn(std::string_view m, std::initializer_list<Field> f = {}) { event(Level::kWarn, m, f); }
inline void error(std::string_view m, std::initializer_list<Field> f = {}) { event(Level::kError, m, f); }

// Plain progress line on standard output / failure line on standard error;
// a line feed is added.
void print_out(std::string_view line);
void print_err(std::string_view line);

// Formats one event as the line it would write, without the line feed (tests).
std::string format_line(Level level, std::string_view message, std::initializer_list<Field> fields,
                        bool color);

// Redirects every line (stdout and stderr alike) to `sink` until reset with an
// empty function. For tests that check what was logged.
enum class Stream { kOut, kErr };
void set_sink_for_testing(std::function<void(Stream, std::string_view line)> sink);

}  // namespace orvantis::log
