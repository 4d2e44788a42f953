/*
 * Formats log events into single lines (timestamp, a five-character level word, the message, then
 * name=value fields), wrapped in terminal escape sequences when colour is on. Every line, events
 * and plain output alike, passes through write_line, which holds one mutex and either hands the
 * line to a test sink or writes it with its line feed in one fwrite. The colour flag is read at
 * each event, so set_color takes effect from the next line on.
 */
#include "core/log.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "core/clock.h"
#include "core/env.h"

namespace orvantis::log {

namespace {

constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kItalic = "\x1b[3m";
constexpr std::string_view kReset = "\x1b[0m";

// Relaxed order suffices because the flag guards no other data; it starts false, so lines before
// init are uncoloured.
std::atomic<bool> g_color{false};

// One lock for every line written, so lines from different threads never mix.
std::mutex& write_mutex() {
  // A function-local static is built on first use, so logging from another static's initialiser
  // still finds the mutex constructed.
  static std::mutex mu;
  return mu;
}
std::function<void(Stream, std::string_view)>& sink() {
  static std::function<void(Stream, std::string_view)> s;
  return s;
}

// INFO and WARN carry a leading blank so every level word is five characters and messages line up;
// the final return covers values outside the enum.
std::string_view level_text(Level level) {
  switch (level) {
    case Level::kTrace: return "TRACE";
    case Level::kDebug: return "DEBUG";
    case Level::kInfo: return " INFO";
    case Level::kWarn: return " WARN";
    case Level::kError: return "ERROR";
  }
  return "ERROR";
}

std::string_view level_color(Level level) {
  switch (level) {
    case Level::kTrace: return "\x1b[35m";
    case Level::kDebug: return "\x1b[34m";
    case Level::kInfo: return "\x1b[32m";
    case Level::kWarn: return "\x1b[33m";
    case Level::kError: return "\x1b[31m";
  }
  return "\x1b[31m";
}

void write_line(Stream stream, std::string_view line) {
  std::lock_guard<std::mutex> lock(write_mutex());
  // The sink runs with the lock held, so it must not call back into this logger: the mutex is not
  // recursive.
  if (sink()) {
    sink()(stream, line);
    return;
  }
  std::FILE* f = stream == Stream::kOut ? stdout : stderr;
  // The text and its line feed go out in one fwrite, and the flush makes each line visible at once
  // even when the stream is a pipe.
  std::string whole;
  whole.reserve(line.size() + 1);
  whole.append(line);
  whole.push_back('\n');
  std::fwrite(whole.data(), 1, whole.size(), f);
  std::fflush(f);
}

}  // namespace

void init() { set_color(!env::is_set_non_empty("NO_COLOR")); }

void set_color(bool on) { g_color.store(on, std::memory_order_relaxed); }

std::string format_line(Level level, std::string_view message, std::initializer_list<Field> fields, bool color) {
  std::string time = format_rfc3339_micros(now_utc());
  std::string out;
  // The extra 64 bytes cover separators, the level word and short fields; longer fields just grow
  // the string.
  out.reserve(time.size() + message.size() + 64);
  if (color) {
    out.append(kDim).append(time).append(kReset);
    out.push_back(' ');
    out.append(level_color(level)).append(level_text(level)).append(kReset);
  } else {
    out.append(time);
    out.push_back(' ');
    out.append(level_text(level));
  }
  out.push_back(' ');
  out.append(message);
  for (const Field& f : fields) {
    out.push_back(' ');
    if (color) {
      // With colour, the name is italic and the "=" dimmed while the value stays plain; without
      // it, name "n" and value "3" give " n=3".
      out.append(kItalic).append(f.name).append(kReset).append(kDim).append("=").append(kReset);
    } else {
      out.append(f.name).append("=");
    }
    out.append(f.value);
  }
  return out;
}

void event(Level level, std::string_view message, std::initializer_list<Field> fields) {
  write_line(Stream::kOut, format_line(level, message, fields, g_color.load(std::memory_order_relaxed)));
}

void print_out(std::string_view line) { write_line(Stream::kOut, line); }
void print_err(std::string_view line) { write_line(Stream::kErr, line); }

void set_sink_for_testing(std::function<void(Stream, std::string_view line)> s) {
  // The lock makes the swap wait for any line being written, so no line reaches a half-replaced
  // sink.
  std::lock_guard<std::mutex> lock(write_mutex());
  sink() = std::move(s);
}

}  // namespace orvantis::log
