#include "core/db/pg/redact.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

namespace orvantis::pg {
namespace {

constexpr std::string_view kMask = "********";

using Span = std::pair<std::size_t, std::size_t>;  // offset, length

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A URL of any scheme ("postgres://", "http://", ...): a letter, then
// letters, digits, "+", "-" or ".", then "://".
bool is_url(std::string_view s) {
  const std::size_t sep = s.find("://");
  if (sep == std::string_view::npos || sep == 0 || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  return std::all_of(s.begin(), s.begin() + sep, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

// Where the passwords of a connection string are written: the user-info part
// and any "password" query parameter of a URL, or the value of every
// "password" key of the key=value form (quotes excluded).
std::vector<Span> password_spans(std::string_view s) {
  std::vector<Span> spans;
  if (is_url(s)) {
    const std::size_t start = s.find("://") + 3;
    const std::size_t query = std::min(s.find('?', start), s.size());
    // A password holding a raw '@' or '/' is not a valid URL, but masking up
    // to the last '@' before the query hides it all the same.
    const std::size_t at = s.substr(0, query).rfind('@');
    if (at != std::string_view::npos && at >= start) {
      const std::size_t colon = s.find(':', start);
      if (colon < at && at > colon + 1) spans.emplace_back(colon + 1, at - colon - 1);
    }
    std::size_t pos = query;
    while (pos < s.size()) {
      const std::size_t key = pos + 1;
      std::size_t end = s.find('&', key);
      if (end == std::string_view::npos) end = s.size();
      const std::string_view param = s.substr(key, end - key);
      if (param.starts_with("password=") && param.size() > 9) spans.emplace_back(key + 9, param.size() - 9);
      pos = end;
    }
    return spans;
  }
  std::size_t pos = 0;
  while (pos < s.size()) {
    while (pos < s.size() && is_space(s[pos])) ++pos;
    const std::size_t key_start = pos;
    while (pos < s.size() && s[pos] != '=' && !is_space(s[pos])) ++pos;
    const std::string_view key = s.substr(key_start, pos - key_start);
    while (pos < s.size() && is_space(s[pos])) ++pos;
    if (pos >= s.size() || s[pos] != '=') {
      if (pos == key_start) ++pos;  // stray character: move on
      continue;
    }
    ++pos;
    while (pos < s.size() && is_space(s[pos])) ++pos;
    std::size_t value_start = pos, value_end;
    if (pos < s.size() && s[pos] == '\'') {
      value_start = ++pos;
      while (pos < s.size() && s[pos] != '\'') pos += (s[pos] == '\\' && pos + 1 < s.size()) ? 2 : 1;
      value_end = std::min(pos, s.size());
      if (pos < s.size()) ++pos;
    } else {
      while (pos < s.size() && !is_space(s[pos])) pos += (s[pos] == '\\' && pos + 1 < s.size()) ? 2 : 1;
      value_end = std::min(pos, s.size());
    }
    if (key == "password" && value_end > value_start) spans.emplace_back(value_start, value_end - value_start);
  }
  return spans;
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Characters that end a field of a connection URL. A password holding them
// unescaped makes the URL malformed, and libpq may then read pieces of it as
// a host, port or database name and echo them in its messages.
constexpr std::string_view kDelimiters = "/?#@:,&=[]";

// A password or piece this long is masked wherever it occurs; a shorter one
// only where libpq echoes a field, since elsewhere it would blank unrelated
// words (and libpq's reading of a malformed URL may give a short "password"
// that is only a piece of the one meant).
constexpr std::size_t kMeaningful = 6;

bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Where libpq echoes the fields it read: every double-quoted span (host,
// port, database, socket path, a bad token), and the unquoted number of
// "port 5432 failed".
std::vector<Span> echo_slots(std::string_view text) {
  std::vector<Span> slots;
  for (std::size_t open = text.find('"'); open != std::string_view::npos;) {
    const std::size_t close = text.find('"', open + 1);
    if (close == std::string_view::npos) break;
    slots.emplace_back(open + 1, close - open - 1);
    open = text.find('"', close + 1);
  }
  constexpr std::string_view kPort = "port ";
  for (std::size_t at = text.find(kPort); at != std::string_view::npos; at = text.find(kPort, at + 1)) {
    if (at > 0 && is_alnum(text[at - 1])) continue;  // "support ", "report "
    const std::size_t from = at + kPort.size();
    std::size_t to = from;
    while (to < text.size() && !is_space(text[to]) && text[to] != ',' && text[to] != ':' && text[to] != '"') ++to;
    if (to > from) slots.emplace_back(from, to - from);
  }
  return slots;
}

bool inside(const std::vector<Span>& slots, std::size_t offset, std::size_t length) {
  return std::any_of(slots.begin(), slots.end(), [&](const Span& s) {
    return offset >= s.first && offset + length <= s.first + s.second;
  });
}

// Every occurrence of `secret` in `text`, or (with `slots`) only those inside
// a slot that stand as a field or a part of one: not glued to a letter or digit.
void find_all(std::string_view text, std::string_view secret, const std::vector<Span>* slots,
              std::vector<Span>& found) {
  if (secret.empty()) return;
  for (std::size_t pos = text.find(secret); pos != std::string_view::npos; pos = text.find(secret, pos + 1)) {
    if (slots) {
      const std::size_t end = pos + secret.size();
      if (!inside(*slots, pos, secret.size())) continue;
      if (pos > 0 && is_alnum(text[pos - 1]) && is_alnum(secret.front())) continue;
      if (end < text.size() && is_alnum(text[end]) && is_alnum(secret.back())) continue;
    }
    found.emplace_back(pos, secret.size());
  }
}

}  // namespace

std::string redact_url(const std::string& url) {
  std::string out = url;
  auto spans = password_spans(url);
  // Replace from the back so that earlier offsets stay valid.
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.first > b.first; });
  for (const auto& [offset, length] : spans) out.replace(offset, length, kMask);
  return out;
}

std::string mask_secrets(std::string text, std::string_view url) {
  std::vector<std::string> secrets;
  for (const auto& [offset, length] : password_spans(url)) {
    secrets.emplace_back(url.substr(offset, length));
    secrets.push_back(percent_decode(secrets.back()));
  }
  // libpq's own reading of the string, which also undoes key=value escapes.
  char* err = nullptr;
  if (PQconninfoOption* opts = PQconninfoParse(std::string(url).c_str(), &err)) {
    for (PQconninfoOption* o = opts; o->keyword; ++o) {
      if (o->val && std::string_view(o->keyword) == "password") secrets.emplace_back(o->val);
    }
    PQconninfoFree(opts);
  }
  if (err) PQfreemem(err);

  // Pieces of a password that holds URL delimiters, masked like passwords.
  const std::size_t whole = secrets.size();
  for (std::size_t i = 0; i < whole; ++i) {
    const std::string secret = secrets[i];
    if (secret.find_first_of(kDelimiters) == std::string::npos) continue;
    std::size_t start = 0;
    while (start <= secret.size()) {
      const std::size_t end = std::min(secret.find_first_of(kDelimiters, start), secret.size());
      if (end > start) secrets.push_back(secret.substr(start, end - start));
      start = end + 1;
    }
  }

  // Where to mask, found in the text as given; overlapping finds are masked as one.
  const std::vector<Span> slots = echo_slots(text);
  std::vector<Span> found;
  for (const std::string& s : secrets) find_all(text, s, s.size() >= kMeaningful ? nullptr : &slots, found);
  if (found.empty()) return text;
  std::sort(found.begin(), found.end());
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (std::size_t i = 0; i < found.size();) {
    const std::size_t begin = found[i].first;
    std::size_t end = begin + found[i].second;
    for (++i; i < found.size() && found[i].first <= end; ++i) end = std::max(end, found[i].first + found[i].second);
    out.append(text, copied, begin - copied);
    out += kMask;
    copied = end;
  }
  out.append(text, copied, std::string::npos);
  return out;
}

}  // namespace orvantis::pg
