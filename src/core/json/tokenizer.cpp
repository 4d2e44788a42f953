#include "core/json/tokenizer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <vector>

#include "core/json/parse_message.h"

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
    count_element();
    const size_t end = number_end();
    // An integer too wide for 64 bits comes as a float; it keeps its own text.
    const bool wide_integer = written.find_first_of(".eE") == std::string::npos;
    list_.push_with(Tok::kFloat, end, std::bit_cast<uint64_t>(v), wide_integer);
    return after_scalar(end);
  }
  bool string(json_t::string_t& v) {
    count_element();
    push_text(Tok::kString, v);
    return after_scalar(st_.consumed);
  }
  bool binary(json_t::binary_t&) { return false; }  // never produced by the text parser
  bool start_object(std::size_t) { return open(false); }
  bool key(json_t::string_t& v) {
    push_text(Tok::kKey, v);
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
  // A string or key just read (the lexer stopped on its closing quote). When
  // the decoded contents stand in the text right before that quote, after an
  // opening quote and with no backslash, the string has no escapes and is read
  // back from the text as it is; otherwise it is flagged to be decoded again.
  void push_text(Tok kind, const std::string& v) {
    const size_t end = st_.consumed;
    const size_t n = v.size();
    const bool plain = n + 2 <= end && text_[end - n - 2] == '"' &&
                       std::memchr(text_.data() + (end - n - 1), '\\', n) == nullptr;
    list_.push(kind, end, !plain);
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

uint64_t address_of(const std::string& s) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&s)); }

}  // namespace

TokenList tokenize(std::string_view text) {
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
