#include "core/json/token_list.h"

#include <nlohmann/json.hpp>

#include <bit>

namespace orvantis::json {

namespace {

// Chunks of 64 KiB for large texts, smaller ones for small texts and values.
int chunk_bits_for(size_t text_size) {
  int bits = 6;
  while (bits < 13 && (size_t{1} << (bits + 3)) < text_size / 2) ++bits;
  return bits;
}

}  // namespace

double Token::d() const { return std::bit_cast<double>(payload); }

TokenList::TokenList(std::string_view text, bool text_mode, size_t size_hint)
    : text_(text), text_mode_(text_mode), words_(chunk_bits_for(size_hint)) {}
TokenList::TokenList(TokenList&&) noexcept = default;
TokenList& TokenList::operator=(TokenList&&) noexcept = default;
TokenList::~TokenList() = default;

void TokenList::push_error(std::string_view message, size_t end) {
  error_message_.assign(message);
  push(Tok::kError, end);
}

void TokenList::set_payload(size_t header, uint64_t payload) { words_.set(header + 1, payload); }

size_t TokenList::size() const { return words_.size(); }

std::string_view TokenList::str(const Token& t) const {
  if (t.has_payload) return *reinterpret_cast<const std::string*>(static_cast<uintptr_t>(t.payload));
  const size_t close = t.end - 1;
  if (!t.flag) {
    // No escapes, hence no quote inside: the nearest quote before is the opening one.
    const size_t open = text_.rfind('"', close - 1);
    return text_.substr(open + 1, close - open - 1);
  }
  // The opening quote is the nearest one before that no odd run of backslashes escapes.
  size_t open = close;
  for (;;) {
    open = text_.rfind('"', open - 1);
    size_t backslashes = 0;
    while (backslashes < open && text_[open - 1 - backslashes] == '\\') ++backslashes;
    if (backslashes % 2 == 0) break;
  }
  auto v = nlohmann::json::parse(text_.substr(open, t.end - open), nullptr, /*allow_exceptions=*/false);
  scratch_ = v.is_string() ? std::move(v.get_ref<std::string&>()) : std::string();
  return scratch_;
}

std::string_view TokenList::number_text(const Token& t) const {
  size_t start = t.end;
  while (start > 0) {
    const char c = text_[start - 1];
    if ((c < '0' || c > '9') && c != '-' && c != '+' && c != '.' && c != 'e' && c != 'E') break;
    --start;
  }
  return text_.substr(start, t.end - start);
}

}  // namespace orvantis::json
