#include "core/dotenv.h"

#include <cstdlib>
#include <system_error>

#include "core/file_text.h"
#include "core/utf8.h"

namespace orvantis::dotenv {

namespace fs = std::filesystem;

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_key_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_key_char(char c) { return is_key_start(c) || (c >= '0' && c <= '9') || c == '.'; }

// Reads one entry starting at `pos` (the start of a line). Advances `pos` past
// the entry's last line; returns nothing for blank, comment and malformed lines.
std::optional<Entry> next_entry(std::string_view text, size_t& pos) {
  auto line_end = [&](size_t from) {
    size_t e = text.find('\n', from);
    return e == std::string_view::npos ? text.size() : e;
  };
  size_t end = line_end(pos);
  size_t i = pos;
  auto skip_to_next_line = [&](size_t from) { pos = std::min(line_end(from) + 1, text.size() + 1); };

  // A malformed line is dropped up to its own line feed (an unclosed quote too).
  auto malformed = [&]() -> std::optional<Entry> {
    skip_to_next_line(pos);
    return std::nullopt;
  };
  // Only blanks or a comment may follow a value.
  auto rest_is_empty = [&](size_t from, size_t to) {
    while (from < to && (is_blank(text[from]) || text[from] == '\r')) ++from;
    return from == to || text[from] == '#';
  };

  while (i < end && is_blank(text[i])) ++i;
  if (i == end || text[i] == '#' || (text[i] == '\r' && i + 1 == end)) {
    skip_to_next_line(pos);
    return std::nullopt;
  }
  if (text.substr(i, 7) == "export " || text.substr(i, 7) == "export\t") {
    i += 7;
    while (i < end && is_blank(text[i])) ++i;
  }
  size_t key_begin = i;
  if (i == end || !is_key_start(text[i])) return malformed();
  while (i < end && is_key_char(text[i])) ++i;
  Entry entry;
  entry.key = std::string(text.substr(key_begin, i - key_begin));
  while (i < end && is_blank(text[i])) ++i;
  if (i == end || text[i] != '=') return malformed();
  ++i;
  while (i < end && is_blank(text[i])) ++i;

  if (i < text.size() && text[i] == '\'') {
    size_t close = text.find('\'', i + 1);
    if (close == std::string_view::npos) return malformed();
    entry.value = std::string(text.substr(i + 1, close - i - 1));
    bool ok = rest_is_empty(close + 1, line_end(close));
    skip_to_next_line(close + 1);
    if (!ok) return std::nullopt;
  } else if (i < text.size() && text[i] == '"') {
    size_t k = i + 1;
    bool closed = false;
    while (k < text.size()) {
      char c = text[k];
      if (c == '"') {
        closed = true;
        break;
      }
      if (c == '\\' && k + 1 < text.size()) {
        char n = text[k + 1];
        switch (n) {
          case 'n': entry.value.push_back('\n'); break;
          case 'r': entry.value.push_back('\r'); break;
          case 't': entry.value.push_back('\t'); break;
          case '"': case '\\': case '$': case '\'': entry.value.push_back(n); break;
          default: entry.value.push_back('\\'); entry.value.push_back(n); break;
        }
        k += 2;
        continue;
      }
      entry.value.push_back(c);
      ++k;
    }
    if (!closed) return malformed();
    size_t close_end = line_end(k);
    bool ok = rest_is_empty(k + 1, close_end);
    skip_to_next_line(k + 1);
    if (!ok) return std::nullopt;
  } else {
    size_t v_end = end;
    // An inline comment starts at a "#" that follows a blank.
    for (size_t k = i; k < end; ++k) {
      if (text[k] == '#' && k > i && is_blank(text[k - 1])) {
        v_end = k;
        break;
      }
    }
    while (v_end > i && (is_blank(text[v_end - 1]) || text[v_end - 1] == '\r')) --v_end;
    entry.value = std::string(text.substr(i, v_end - i));
    skip_to_next_line(pos);
  }
  if (entry.value.find('\0') != std::string::npos || !is_utf8(entry.value)) return std::nullopt;
  return entry;
}

}  // namespace

std::vector<Entry> parse(std::string_view text) {
  std::vector<Entry> out;
  size_t pos = 0;
  while (pos < text.size()) {
    if (auto e = next_entry(text, pos)) out.push_back(std::move(*e));
  }
  return out;
}

std::optional<fs::path> find(const fs::path& start) {
  std::error_code ec;
  fs::path dir = fs::absolute(start, ec);
  if (ec) return std::nullopt;
  for (;;) {
    fs::path candidate = dir / ".env";
    fs::file_status st = fs::status(candidate, ec);
    if (!ec && fs::is_regular_file(st)) return candidate;
    // Stop at errors other than "not there" (a permission problem, for instance).
    if (ec && ec != std::errc::no_such_file_or_directory) return std::nullopt;
    if (!dir.has_relative_path()) return std::nullopt;
    dir = dir.parent_path();
  }
}

std::optional<fs::path> load_from(const fs::path& start) {
  auto path = find(start);
  if (!path) return std::nullopt;
  auto text = read_file(path->native());
  if (!text.ok()) return std::nullopt;
  for (const Entry& e : parse(*text)) {
    // Set at all, whatever its bytes: a value that is not UTF-8 is still the
    // environment's, and the file does not replace it.
    if (std::getenv(e.key.c_str()) != nullptr) continue;
    ::setenv(e.key.c_str(), e.value.c_str(), 1);
  }
  return path;
}

std::optional<fs::path> load() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return std::nullopt;
  return load_from(cwd);
}

}  // namespace orvantis::dotenv
