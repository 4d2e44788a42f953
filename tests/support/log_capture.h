// Collects every log and output line while alive (colour off), for tests that
// check what was logged or printed. One capture at a time per process.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"

namespace orvantis::testing {

class LogCapture {
 public:
  LogCapture() {
    log::set_color(false);
    log::set_sink_for_testing([this](log::Stream stream, std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.push_back({stream, std::string(line)});
    });
  }
  ~LogCapture() { log::set_sink_for_testing({}); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every line, in the order written.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& l : lines_) out.push_back(l.text);
    return out;
  }
  // The plain output lines of one stream (log::print_out / print_err), without
  // the log events, in the order written.
  std::vector<std::string> printed(log::Stream stream) const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& l : lines_) {
      // Log events begin with their time: "2026-12-16T10:23:08.123456Z ".
      const bool event = l.text.size() > 27 && l.text[10] == 'T' && l.text[26] == 'Z' && l.text[27] == ' ';
      if (l.stream == stream && !event) out.push_back(l.text);
    }
    return out;
  }
  // The lines that contain `text`.
  std::vector<std::string> matching(std::string_view text) const {
    std::vector<std::string> out;
    for (auto& l : lines()) {
      if (l.find(text) != std::string::npos) out.push_back(std::move(l));
    }
    return out;
  }
  bool contains(std::string_view text) const { return !matching(text).empty(); }
  // True when some line ends with "<level> <message>".
  bool has(std::string_view level, std::string_view message) const {
    const std::string tail = std::string(level) + " " + std::string(message);
    for (const auto& l : lines()) {
      if (l.ends_with(tail)) return true;
    }
    return false;
  }

 private:
  struct Line {
    log::Stream stream;
    std::string text;
  };
  mutable std::mutex mu_;
  std::vector<Line> lines_;
};

}  // namespace orvantis::testing
