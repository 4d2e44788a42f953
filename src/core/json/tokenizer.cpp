#include "core/json/tokenizer.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

#include "core/json/parse_message.h"
#include "core/utf8.h"

namespace orvantis::json {

namespace {

bool is_json_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Counts the bytes nlohmann's lexer takes from the text, and notices when it
// asks past the end.
struct ReadState {
  const char* base = nullptr;
  size_t consumed = 0;
  bool eof = false;
};

struct CountingIter {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* p = nullptr;
  ReadState* st = nullptr;

  reference operator*() const { return *p; }
  CountingIter& operator++() {
    ++p;
    st->consumed = static_cast<size_t>(p - st->base);
    return *this;
  }
  CountingIter operator++(int) {
    CountingIter old = *this;
    ++*this;
    return old;
  }
  friend bool operator==(const CountingIter& a, const CountingIter& b) {
    bool eq = a.p == b.p;
    if (eq && a.st != nullptr) a.st->eof = true;
    return eq;
  }
  friend bool operator!=(const CountingIter& a, const CountingIter& b) { return !(a == b); }
};

// SAX handler that fills the token list from a text.
class Tokenizer {
 public:
  using json_t = nlohmann::ordered_json;
  Tokenizer(TokenList& list, ReadState& st) : list_(list), text_(list.text()), st_(st) {}

  bool null() {
    count_element();
    list_.push(Tok::kNull, st_.consumed);
    return after_scalar(st_.consumed);
  }
  bool boolean(bool v) {
    count_element();
    list_.push(Tok::kBool, st_.consumed, v);
    return after_scalar(st_.consumed);
  }
  bool number_integer(json_t::number_integer_t v) {
    count_element();
    const size_t end = number_end();
    // "-0" is the integer 0, but a floating-point key keeps its sign.
    const bool negative_zero = v == 0 && end >= 2 && text_[end - 2] == '-';
    list_.push_with(Tok::kInt, end, static_cast<uint64_t>(v), negative_zero);
    return after_scalar(end);
  }
  bool number_unsigned(json_t::number_unsigned_t v) {
    count_element();
    const size_t end = number_end();
    list_.push_with(Tok::kUint, end, v);
    return after_scalar(end);
  }
  bool number_float(json_t::number_float_t v, const json_t::string_t& written) {
    // An integer too wide for 64 bits comes as a float; it keeps its own text.
    return floating(v, written.find_first_of(".eE") == std::string::npos);
  }
  bool floating(double v, bool wide_integer) {
    count_element();
    const size_t end = number_end();
    list_.push_with(Tok::kFloat, end, std::bit_cast<uint64_t>(v), wide_integer);
    return after_scalar(end);
  }
  bool string(json_t::string_t& v) { return text_value(is_plain(v)); }
  // A string value just read; `plain` when it has no escapes.
  bool text_value(bool plain) {
    count_element();
    list_.push(Tok::kString, st_.consumed, !plain);
    return after_scalar(st_.consumed);
  }
  bool binary(json_t::binary_t&) { return false; }  // never produced by the text parser
  bool start_object(std::size_t) { return open(false); }
  bool key(json_t::string_t& v) { return text_key(is_plain(v)); }
  bool text_key(bool plain) {
    list_.push(Tok::kKey, st_.consumed, !plain);
    return true;
  }
  bool end_object() { return close(Tok::kEndObject); }
  bool start_array(std::size_t) { return open(true); }
  bool end_array() { return close(Tok::kEndArray); }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    if (root_done_) {
      // Something follows the one value: point at its first byte.
      size_t i = root_end_;
      while (i < text_.size() && is_json_blank(text_[i])) ++i;
      fail("trailing characters", std::min(i + 1, text_.size()));
    } else {
      fail(parse_message_body(ex.what()), position);
    }
    return false;
  }

  void fail(std::string_view message, size_t end) {
    list_.push_error(message, end);
    errored_ = true;
  }

  // After a parse that succeeded. nlohmann's lexer takes a NUL byte for the end
  // of the input, so anything but blanks after the value still fails here.
  void check_rest() {
    if (errored_ || !root_done_) return;
    size_t i = root_end_;
    while (i < text_.size() && is_json_blank(text_[i])) ++i;
    if (i < text_.size()) fail("trailing characters", i + 1);
  }
  bool errored() const { return errored_; }

 private:
  // Whether a string or key just read (the lexer stopped on its closing quote)
  // has no escapes: when its decoded contents stand in the text right before
  // that quote, after an opening quote and with no backslash, it is read back
  // from the text as it is; otherwise it is flagged to be decoded again.
  bool is_plain(const std::string& v) const {
    const size_t end = st_.consumed;
    const size_t n = v.size();
    return n + 2 <= end && text_[end - n - 2] == '"' &&
           std::memchr(text_.data() + (end - n - 1), '\\', n) == nullptr;
  }
  // A number is known only once the byte after it was read (unless it ends the text).
  size_t number_end() const { return st_.eof ? st_.consumed : st_.consumed - 1; }
  bool after_scalar(size_t end) {
    if (depth_ == 0) {
      root_done_ = true;
      root_end_ = end;
    }
    return true;
  }
  void count_element() {
    if (!open_.empty()) ++open_.back().elements;
  }
  bool open(bool array) {
    if (++depth_ > kMaxDepth) {
      fail("recursion limit exceeded", st_.consumed);
      return false;
    }
    count_element();
    open_.push_back(Open{list_.size(), 0, st_.consumed});
    if (array) {
      list_.push_with(Tok::kBeginArray, st_.consumed, 0);  // the count is filled in at "]"
    } else {
      list_.push(Tok::kBeginObject, st_.consumed);
    }
    return true;
  }
  bool close(Tok kind) {
    if (kind == Tok::kEndArray) {
      const Open& o = open_.back();
      const uint64_t count = o.elements <= kHalf ? o.elements : 0;
      const uint64_t span = std::min<uint64_t>(st_.consumed - o.start, kHalf);
      list_.set_payload(o.header, count | (span << 32));
    }
    open_.pop_back();
    list_.push(kind, st_.consumed);
    if (--depth_ == 0) {
      root_done_ = true;
      root_end_ = st_.consumed;
    }
    return true;
  }

  // An array or object not yet closed: its header word and values so far.
  struct Open {
    size_t header;
    uint64_t elements;
    size_t start;
  };
  static constexpr uint64_t kHalf = 0xFFFFFFFF;

  TokenList& list_;
  std::string_view text_;
  ReadState& st_;
  std::vector<Open> open_;
  int depth_ = 0;
  bool root_done_ = false;
  size_t root_end_ = 0;
  bool errored_ = false;
};

// Reads a text that is plain JSON, calling the tokenizer as nlohmann's parser
// would, with the same positions, so the token list comes out the same. It
// gives up, and leaves the whole text to nlohmann's parser, at anything it
// does not take: any error, a number outside a double's range, and too deep a
// nesting. Strings are checked as nlohmann's lexer checks them (no control
// characters, valid UTF-8, valid escapes and surrogate pairs) but not decoded.
class PlainScanner {
 public:
  PlainScanner(std::string_view text, Tokenizer& tokenizer, ReadState& st)
      : text_(text), tokenizer_(tokenizer), st_(st) {}

  // True when the text is one value then only blanks, and every token is in
  // the list.
  bool run() {
    skip_blanks();
    if (!value()) return false;
    skip_blanks();
    return i_ == text_.size();
  }

 private:
  bool at_end() const { return i_ >= text_.size(); }
  char peek() const { return text_[i_]; }
  bool digit_next() const { return !at_end() && peek() >= '0' && peek() <= '9'; }
  void skip_blanks() {
    while (!at_end() && is_json_blank(peek())) ++i_;
  }
  void skip_digits() {
    while (digit_next()) ++i_;
  }
  // The bytes read through the token just scanned (i_ is past it).
  void read_through_here() { st_.consumed = i_; }

  bool value() {
    if (at_end()) return false;
    switch (peek()) {
      case '{': return container(false);
      case '[': return container(true);
      case '"': {
        bool plain = true;
        if (!string(plain)) return false;
        read_through_here();
        return tokenizer_.text_value(plain);
      }
      case 't': return literal("true") && tokenizer_.boolean(true);
      case 'f': return literal("false") && tokenizer_.boolean(false);
      case 'n': return literal("null") && tokenizer_.null();
      default: return number();
    }
  }

  bool literal(std::string_view word) {
    if (text_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    read_through_here();
    return true;
  }

  // An array or object from its opening bracket through its closing one.
  bool container(bool array) {
    const char closing = array ? ']' : '}';
    ++i_;
    read_through_here();
    if (!(array ? tokenizer_.start_array(0) : tokenizer_.start_object(0))) return false;
    skip_blanks();
    for (bool first = true;; first = false) {
      if (at_end()) return false;
      if (first && peek() == closing) return close(array);
      if (!array && !key()) return false;
      if (!value()) return false;
      skip_blanks();
      if (at_end()) return false;
      if (peek() == closing) return close(array);
      if (peek() != ',') return false;
      ++i_;
      skip_blanks();
    }
  }

  // A key through the blanks after its colon.
  bool key() {
    bool plain = true;
    if (peek() != '"' || !string(plain)) return false;
    read_through_here();
    tokenizer_.text_key(plain);
    skip_blanks();
    if (at_end() || peek() != ':') return false;
    ++i_;
    skip_blanks();
    return true;
  }

  bool close(bool array) {
    ++i_;
    read_through_here();
    return array ? tokenizer_.end_array() : tokenizer_.end_object();
  }

  // A string from its opening quote through its closing one; `plain` turns
  // false at an escape.
  bool string(bool& plain) {
    ++i_;
    for (;;) {
      if (at_end()) return false;
      const auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        plain = false;
        if (!escape()) return false;
      } else if (c < 0x80) {
        ++i_;
      } else {
        const Utf8Char u = decode_utf8(text_, i_);
        if (!u.valid) return false;
        i_ += u.length;
      }
    }
  }

  // One escape, from its backslash; a \u escape of a high surrogate must be
  // followed by one of a low surrogate, and a low one never stands alone.
  bool escape() {
    if (i_ + 1 >= text_.size()) return false;
    const char c = text_[i_ + 1];
    if (c != 'u') {
      i_ += 2;
      return std::string_view("\"\\/bfnrt").find(c) != std::string_view::npos;
    }
    const int unit = hex4(i_ + 2);
    if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
    i_ += 6;
    if (unit < 0xD800 || unit > 0xDBFF) return true;
    if (text_.substr(i_, 2) != "\\u") return false;
    const int low = hex4(i_ + 2);
    i_ += 6;
    return low >= 0xDC00 && low <= 0xDFFF;
  }

  // The four hex digits at `at` as a number, or -1.
  int hex4(size_t at) const {
    if (at + 4 > text_.size()) return -1;
    int v = 0;
    for (size_t k = at; k < at + 4; ++k) {
      const char c = text_[k];
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  }

  // A number by JSON's grammar: an integer as a 64-bit one when it fits (signed
  // when negative), else, like every other number, as the nearest double.
  // std::from_chars takes a wider grammar; what JSON's adds is checked after.
  bool number() {
    const char* const first = text_.data() + i_;
    const char* const stop = text_.data() + text_.size();
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    const char* const lead = first + (*first == '-' ? 1 : 0);
    // A digit first ("inf", ".5" are not JSON), and no leading zero.
    if (lead == stop || !is_digit(*lead)) return false;
    if (*lead == '0' && lead + 1 < stop && is_digit(lead[1])) return false;
    double d = 0;
    const auto [last, ec] = std::from_chars(first, stop, d);
    if (ec != std::errc() || !std::isfinite(d)) return false;
    // After the whole part comes the end, a point or an exponent; a point
    // needs digits after it ("5." and "5.e3" are not JSON).
    const char* p = lead;
    while (p < last && is_digit(*p)) ++p;
    const bool integer = p == last;
    if (!integer && *p == '.' && (p + 1 == last || !is_digit(p[1]))) return false;

    i_ = static_cast<size_t>(last - text_.data());
    // nlohmann's lexer reads one byte past a number, unless it ends the text.
    st_.eof = at_end();
    st_.consumed = st_.eof ? i_ : i_ + 1;
    if (integer && *first == '-') {
      int64_t v = 0;
      if (std::from_chars(first, last, v).ec == std::errc()) return tokenizer_.number_integer(v);
    } else if (integer) {
      uint64_t v = 0;
      if (std::from_chars(first, last, v).ec == std::errc()) return tokenizer_.number_unsigned(v);
    }
    return tokenizer_.floating(d, integer);
  }

  std::string_view text_;
  Tokenizer& tokenizer_;
  ReadState& st_;
  size_t i_ = 0;
};

uint64_t address_of(const std::string& s) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&s)); }

}  // namespace

TokenList tokenize(std::string_view text) {
  TokenList list(text, /*text_mode=*/true, text.size());
  ReadState st;
  st.base = text.data();
  Tokenizer tokenizer(list, st);
  bool plain = false;
  try {
    plain = PlainScanner(text, tokenizer, st).run();
  } catch (const std::exception&) {
    // nlohmann's parser meets the same and reports it.
  }
  if (!plain) return tokenize_by_nlohmann(text);
  list.push(Tok::kEnd, text.size());
  return list;
}

TokenList tokenize_by_nlohmann(std::string_view text) {
  TokenList list(text, /*text_mode=*/true, text.size());
  ReadState st;
  st.base = text.data();
  Tokenizer tokenizer(list, st);
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
    // A byte order mark is not JSON.
    tokenizer.fail("expected value", 1);
  } else {
    try {
      CountingIter first{text.data(), &st};
      CountingIter last{text.data() + text.size(), nullptr};
      nlohmann::ordered_json::sax_parse(first, last, &tokenizer);
      tokenizer.check_rest();
    } catch (const std::exception& e) {
      if (!tokenizer.errored()) tokenizer.fail(parse_message_body(e.what()), st.consumed);
    }
  }
  list.push(Tok::kEnd, text.size());
  return list;
}

TokenList flatten(const nlohmann::ordered_json& root) {
  TokenList list(std::string_view(), /*text_mode=*/false, 0);
  using json_t = nlohmann::ordered_json;
  struct Frame {
    const json_t* v;
    json_t::const_iterator it;
  };
  std::vector<Frame> stack;
  auto emit = [&](const json_t& v) {
    switch (v.type()) {
      case json_t::value_t::object:
        list.push(Tok::kBeginObject, 0);
        stack.push_back(Frame{&v, v.begin()});
        return;
      case json_t::value_t::array:
        list.push_with(Tok::kBeginArray, 0, v.size());
        stack.push_back(Frame{&v, v.begin()});
        return;
      case json_t::value_t::string:
        list.push_with(Tok::kString, 0, address_of(v.get_ref<const std::string&>()));
        return;
      case json_t::value_t::boolean:
        list.push(Tok::kBool, 0, v.get<bool>());
        return;
      case json_t::value_t::number_integer: {
        const int64_t i = v.get<int64_t>();
        if (i >= 0) {
          list.push_with(Tok::kUint, 0, static_cast<uint64_t>(i));
        } else {
          list.push_with(Tok::kInt, 0, static_cast<uint64_t>(i));
        }
        return;
      }
      case json_t::value_t::number_unsigned:
        list.push_with(Tok::kUint, 0, v.get<uint64_t>());
        return;
      case json_t::value_t::number_float:
        list.push_with(Tok::kFloat, 0, std::bit_cast<uint64_t>(v.get<double>()));
        return;
      default:  // null, and the binary and discarded kinds that JSON text never holds
        list.push(Tok::kNull, 0);
        return;
    }
  };
  emit(root);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.it == f.v->end()) {
      list.push(f.v->is_object() ? Tok::kEndObject : Tok::kEndArray, 0);
      stack.pop_back();
      continue;
    }
    if (f.v->is_object()) list.push_with(Tok::kKey, 0, address_of(f.it.key()));
    const json_t& child = *f.it;
    ++f.it;
    emit(child);  // may grow the stack; f is not used after this
  }
  list.push(Tok::kEnd, 0);
  return list;
}

}  // namespace orvantis::json
