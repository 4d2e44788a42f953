// The text is first turned into a compact list of tokens by nlohmann's SAX
// parser (with an input that counts the bytes read, for line and column); a
// syntax error becomes one final error token, so the typed reading that walks the
// list reports whichever problem comes first in the document. A parsed value is
// flattened into the same list.
//
// A token is one 64-bit header word (its kind, a flag, and in a text read the
// number of bytes read through its last byte), followed for numbers by a word
// holding the value and for an array's opening bracket by its size (element
// count, and in a text the bytes it spans). Strings and keys of a text are not
// copied: a string without escapes is read back from the text between its
// quotes, and one with escapes is decoded again from its source by nlohmann when
// it is read. In a parsed value a string's word points at the value's own
// std::string. The words live in chunks of fixed size, so the list never moves
// while it grows: the working memory stays near the text's size (about one word
// per token, two per number). Knowing an array's length up front lets lists be
// allocated once at their final size.
#include "core/json/record_reader.h"

#include <fmt/format.h>

#include <bit>
#include <charconv>
#include <cstring>
#include <iterator>

#include "core/debug_string.h"

namespace orvantis::json {

namespace {

constexpr int kMaxDepth = 127;

enum class Tok : uint8_t {
  kNull,
  kBool,
  kInt,
  kUint,
  kFloat,
  kString,
  kBeginObject,
  kKey,
  kEndObject,
  kBeginArray,
  kEndArray,
  kEnd,
  kError,
};

// Header word layout.
constexpr uint64_t kKindMask = 0x0F;
constexpr uint64_t kFlag = 0x10;  // bool: true; text string or key: has escapes; integer: written "-0"
constexpr uint64_t kPayload = 0x20;  // a payload word follows
constexpr int kEndShift = 8;         // bytes read through the token's last byte

// A decoded token. `payload` is the number's bits, a parsed value's string
// address, or an array's size: in a parsed value its element count, in a text
// its element count (0 when it does not fit) in the low half and the bytes from
// "[" to "]" (saturated) in the high half.
struct Token {
  Tok kind = Tok::kEnd;
  bool flag = false;
  bool has_payload = false;
  size_t end = 0;
  uint64_t payload = 0;

  int64_t i() const { return static_cast<int64_t>(payload); }
  uint64_t u() const { return payload; }
  double d() const { return std::bit_cast<double>(payload); }
  bool b() const { return flag; }
};

// Append-only words in chunks that never move.
class WordList {
 public:
  explicit WordList(int chunk_bits) : bits_(chunk_bits), mask_((size_t{1} << chunk_bits) - 1) {}

  void push(uint64_t w) {
    if ((size_ & mask_) == 0) chunks_.push_back(std::make_unique_for_overwrite<uint64_t[]>(mask_ + 1));
    chunks_.back()[size_ & mask_] = w;
    ++size_;
  }
  uint64_t operator[](size_t i) const { return chunks_[i >> bits_][i & mask_]; }
  void set(size_t i, uint64_t w) { chunks_[i >> bits_][i & mask_] = w; }
  size_t size() const { return size_; }

 private:
  int bits_;
  size_t mask_;
  size_t size_ = 0;
  std::vector<std::unique_ptr<uint64_t[]>> chunks_;
};

// Chunks of 64 KiB for large texts, smaller ones for small texts and values.
int chunk_bits_for(size_t text_size) {
  int bits = 6;
  while (bits < 13 && (size_t{1} << (bits + 3)) < text_size / 2) ++bits;
  return bits;
}

bool is_json_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Rust-style shortest float text: "1.5", "100.0", "1e300", "1.2e-7".
std::string float_text(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof(buf), d);
  std::string s(buf, r.ptr);
  auto e = s.find('e');
  if (e == std::string::npos) {
    if (s.find_first_of(".ni") == std::string::npos) s += ".0";
    return s;
  }
  std::string mantissa = s.substr(0, e);
  std::string exp = s.substr(e + 1);
  bool neg = !exp.empty() && exp[0] == '-';
  if (!exp.empty() && (exp[0] == '-' || exp[0] == '+')) exp.erase(0, 1);
  while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
  return mantissa + "e" + (neg ? "-" : "") + exp;
}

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

// nlohmann's message without its "[json.exception...] parse error at ...: " prefix.
std::string syntax_message(const std::string& what) {
  std::string s = what;
  if (!s.empty() && s[0] == '[') {
    auto close = s.find("] ");
    if (close != std::string::npos) s.erase(0, close + 2);
  }
  if (s.rfind("parse error", 0) == 0) {
    auto colon = s.find(": ");
    if (colon != std::string::npos) s.erase(0, colon + 2);
  }
  return s;
}

}  // namespace

struct Cursor::Impl {
  explicit Impl(int chunk_bits) : words(chunk_bits) {}

  bool text_mode = false;
  std::string_view text;
  WordList words;
  std::string error_message;  // of the error token, when there is one
  size_t pos = 0;             // header word of the next token
  size_t last_end = 0;
  mutable std::string scratch;  // the last string decoded from its escapes

  void push(Tok kind, size_t end, uint64_t flags = 0) {
    words.push(static_cast<uint64_t>(kind) | flags | (static_cast<uint64_t>(end) << kEndShift));
  }
  void push_with(Tok kind, size_t end, uint64_t payload, uint64_t flags = 0) {
    push(kind, end, flags | kPayload);
    words.push(payload);
  }
  void push_error(std::string_view message, size_t end) {
    error_message.assign(message);
    push(Tok::kError, end);
  }

  Token cur() const {
    const uint64_t h = words[pos];
    Token t;
    t.kind = static_cast<Tok>(h & kKindMask);
    t.flag = (h & kFlag) != 0;
    t.has_payload = (h & kPayload) != 0;
    t.end = static_cast<size_t>(h >> kEndShift);
    if (t.has_payload) t.payload = words[pos + 1];
    return t;
  }
  Tok kind() const { return static_cast<Tok>(words[pos] & kKindMask); }
  Token take() {
    Token t = cur();
    last_end = t.end;
    if (t.kind != Tok::kEnd) pos += t.has_payload ? 2 : 1;
    return t;
  }

  // The contents of a string or key token. A view into the text or the parsed
  // value, or, for a text string with escapes, into `scratch` until the next call.
  std::string_view str(const Token& t) const {
    if (t.has_payload) return *reinterpret_cast<const std::string*>(static_cast<uintptr_t>(t.payload));
    const size_t close = t.end - 1;
    if (!t.flag) {
      // No escapes, hence no quote inside: the nearest quote before is the opening one.
      const size_t open = text.rfind('"', close - 1);
      return text.substr(open + 1, close - open - 1);
    }
    // The opening quote is the nearest one before that no odd run of backslashes escapes.
    size_t open = close;
    for (;;) {
      open = text.rfind('"', open - 1);
      size_t backslashes = 0;
      while (backslashes < open && text[open - 1 - backslashes] == '\\') ++backslashes;
      if (backslashes % 2 == 0) break;
    }
    auto v = nlohmann::json::parse(text.substr(open, t.end - open), nullptr, /*allow_exceptions=*/false);
    scratch = v.is_string() ? std::move(v.get_ref<std::string&>()) : std::string();
    return scratch;
  }

  Error error_at(std::string message, size_t end) const {
    if (!text_mode) return Error(std::move(message));
    size_t line = 1;
    size_t line_start = 0;
    size_t stop = std::min(end, text.size());
    for (size_t i = 0; i < stop; ++i) {
      if (text[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    return Error(fmt::format("{} at line {} column {}", message, line, stop - line_start));
  }
  Error token_error(const Token& t) const { return error_at(error_message, t.end); }

  // Where the next value starts: after blanks and one separator (text reads).
  size_t next_value_end() const {
    size_t i = last_end;
    while (i < text.size() && is_json_blank(text[i])) ++i;
    if (i < text.size() && (text[i] == ',' || text[i] == ':')) {
      ++i;
      while (i < text.size() && is_json_blank(text[i])) ++i;
    }
    return std::min(i + 1, text.size());
  }
  bool only_blanks_after_last() const {
    for (size_t i = last_end; i < text.size(); ++i) {
      if (!is_json_blank(text[i])) return false;
    }
    return true;
  }

  std::string describe_token(const Token& t) const {
    switch (t.kind) {
      case Tok::kNull: return "null";
      case Tok::kBool: return t.b() ? "boolean `true`" : "boolean `false`";
      case Tok::kInt: return fmt::format("integer `{}`", t.i());
      case Tok::kUint: return fmt::format("integer `{}`", t.u());
      case Tok::kFloat: return fmt::format("floating point `{}`", float_text(t.d()));
      case Tok::kString: return "string " + debug_quoted(str(t));
      case Tok::kBeginObject: return "map";
      case Tok::kBeginArray: return "sequence";
      default: return "end of input";
    }
  }
};

namespace {

// SAX handler that fills the token list from a text.
class Tokenizer {
 public:
  using json_t = nlohmann::ordered_json;
  Tokenizer(Cursor::Impl& impl, ReadState& st) : impl_(impl), st_(st) {}

  bool null() {
    count_element();
    impl_.push(Tok::kNull, st_.consumed);
    return after_scalar(st_.consumed);
  }
  bool boolean(bool v) {
    count_element();
    impl_.push(Tok::kBool, st_.consumed, v ? kFlag : 0);
    return after_scalar(st_.consumed);
  }
  bool number_integer(json_t::number_integer_t v) {
    count_element();
    const size_t end = number_end();
    // "-0" is the integer 0, but a floating-point key keeps its sign.
    const bool negative_zero = v == 0 && end >= 2 && impl_.text[end - 2] == '-';
    impl_.push_with(Tok::kInt, end, static_cast<uint64_t>(v), negative_zero ? kFlag : 0);
    return after_scalar(end);
  }
  bool number_unsigned(json_t::number_unsigned_t v) {
    count_element();
    const size_t end = number_end();
    impl_.push_with(Tok::kUint, end, v);
    return after_scalar(end);
  }
  bool number_float(json_t::number_float_t v, const json_t::string_t&) {
    count_element();
    const size_t end = number_end();
    impl_.push_with(Tok::kFloat, end, std::bit_cast<uint64_t>(v));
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
      while (i < impl_.text.size() && is_json_blank(impl_.text[i])) ++i;
      fail("trailing characters", std::min(i + 1, impl_.text.size()));
    } else {
      fail(syntax_message(ex.what()), position);
    }
    return false;
  }

  void fail(std::string_view message, size_t end) {
    impl_.push_error(message, end);
    errored_ = true;
  }

  // After a parse that succeeded. nlohmann's lexer takes a NUL byte for the end
  // of the input, so anything but blanks after the value still fails here.
  void check_rest() {
    if (errored_ || !root_done_) return;
    size_t i = root_end_;
    while (i < impl_.text.size() && is_json_blank(impl_.text[i])) ++i;
    if (i < impl_.text.size()) fail("trailing characters", i + 1);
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
    const bool plain = n + 2 <= end && impl_.text[end - n - 2] == '"' &&
                       std::memchr(impl_.text.data() + (end - n - 1), '\\', n) == nullptr;
    impl_.push(kind, end, plain ? 0 : kFlag);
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
    open_.push_back(Open{impl_.words.size(), 0, st_.consumed});
    if (array) {
      impl_.push_with(Tok::kBeginArray, st_.consumed, 0);  // the count is filled in at "]"
    } else {
      impl_.push(Tok::kBeginObject, st_.consumed);
    }
    return true;
  }
  bool close(Tok kind) {
    if (kind == Tok::kEndArray) {
      const Open& o = open_.back();
      const uint64_t count = o.elements <= kHalf ? o.elements : 0;
      const uint64_t span = std::min<uint64_t>(st_.consumed - o.start, kHalf);
      impl_.words.set(o.header + 1, count | (span << 32));
    }
    open_.pop_back();
    impl_.push(kind, st_.consumed);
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

  Cursor::Impl& impl_;
  ReadState& st_;
  std::vector<Open> open_;
  int depth_ = 0;
  bool root_done_ = false;
  size_t root_end_ = 0;
  bool errored_ = false;
};

uint64_t address_of(const std::string& s) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&s)); }

void flatten(Cursor::Impl& impl, const nlohmann::ordered_json& root) {
  using json_t = nlohmann::ordered_json;
  struct Frame {
    const json_t* v;
    json_t::const_iterator it;
  };
  std::vector<Frame> stack;
  auto emit = [&](const json_t& v) {
    switch (v.type()) {
      case json_t::value_t::object:
        impl.push(Tok::kBeginObject, 0);
        stack.push_back(Frame{&v, v.begin()});
        return;
      case json_t::value_t::array:
        impl.push_with(Tok::kBeginArray, 0, v.size());
        stack.push_back(Frame{&v, v.begin()});
        return;
      case json_t::value_t::string:
        impl.push_with(Tok::kString, 0, address_of(v.get_ref<const std::string&>()));
        return;
      case json_t::value_t::boolean:
        impl.push(Tok::kBool, 0, v.get<bool>() ? kFlag : 0);
        return;
      case json_t::value_t::number_integer: {
        const int64_t i = v.get<int64_t>();
        if (i >= 0) {
          impl.push_with(Tok::kUint, 0, static_cast<uint64_t>(i));
        } else {
          impl.push_with(Tok::kInt, 0, static_cast<uint64_t>(i));
        }
        return;
      }
      case json_t::value_t::number_unsigned:
        impl.push_with(Tok::kUint, 0, v.get<uint64_t>());
        return;
      case json_t::value_t::number_float:
        impl.push_with(Tok::kFloat, 0, std::bit_cast<uint64_t>(v.get<double>()));
        return;
      default:  // null, and the binary and discarded kinds that JSON text never holds
        impl.push(Tok::kNull, 0);
        return;
    }
  };
  emit(root);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.it == f.v->end()) {
      impl.push(f.v->is_object() ? Tok::kEndObject : Tok::kEndArray, 0);
      stack.pop_back();
      continue;
    }
    if (f.v->is_object()) impl.push_with(Tok::kKey, 0, address_of(f.it.key()));
    const json_t& child = *f.it;
    ++f.it;
    emit(child);  // may grow the stack; f is not used after this
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Cursor

Cursor::Cursor(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Cursor::Cursor(Cursor&&) noexcept = default;
Cursor& Cursor::operator=(Cursor&&) noexcept = default;
Cursor::~Cursor() = default;

Cursor Cursor::for_text(std::string_view text) {
  auto impl = std::make_unique<Impl>(chunk_bits_for(text.size()));
  impl->text_mode = true;
  impl->text = text;
  ReadState st;
  st.base = text.data();
  Tokenizer tokenizer(*impl, st);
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
      if (!tokenizer.errored()) tokenizer.fail(syntax_message(e.what()), st.consumed);
    }
  }
  impl->push(Tok::kEnd, text.size());
  return Cursor(std::move(impl));
}

Cursor Cursor::for_value(const nlohmann::ordered_json& value) {
  auto impl = std::make_unique<Impl>(chunk_bits_for(0));
  flatten(*impl, value);
  impl->push(Tok::kEnd, 0);
  return Cursor(std::move(impl));
}

Result<Cursor::Kind> Cursor::peek() {
  const Token t = impl_->cur();
  switch (t.kind) {
    case Tok::kNull: return Kind::kNull;
    case Tok::kBool: return Kind::kBool;
    case Tok::kInt: return Kind::kInteger;
    case Tok::kUint: return Kind::kUnsigned;
    case Tok::kFloat: return Kind::kFloat;
    case Tok::kString: return Kind::kString;
    case Tok::kBeginObject: return Kind::kObject;
    case Tok::kBeginArray: return Kind::kArray;
    case Tok::kError: return impl_->token_error(t);
    default: return impl_->error_at("expected value", t.end);
  }
}

Error Cursor::error(std::string message) const { return impl_->error_at(std::move(message), impl_->last_end); }

Error Cursor::invalid_type(std::string_view expected) {
  const Token t = impl_->cur();
  if (t.kind == Tok::kError) return impl_->token_error(t);
  std::string what = impl_->describe_token(t);
  impl_->take();  // a container is reported at its opening bracket
  return error(fmt::format("invalid type: {}, expected {}", what, expected));
}

Error Cursor::invalid_type(const nlohmann::ordered_json& v, std::string_view expected) const {
  return error(fmt::format("invalid type: {}, expected {}", describe(v), expected));
}

Result<std::string> Cursor::read_string(std::string_view expected) {
  if (impl_->kind() != Tok::kString) return invalid_type(expected);
  const Token t = impl_->take();
  return std::string(impl_->str(t));
}

Result<bool> Cursor::read_bool(std::string_view expected) {
  if (impl_->kind() != Tok::kBool) return invalid_type(expected);
  return impl_->take().b();
}

Result<double> Cursor::read_f64(std::string_view expected) {
  switch (impl_->kind()) {
    case Tok::kInt: {
      const Token t = impl_->take();
      return t.flag ? -0.0 : static_cast<double>(t.i());
    }
    case Tok::kUint: return static_cast<double>(impl_->take().u());
    case Tok::kFloat: return impl_->take().d();
    default: return invalid_type(expected);
  }
}

Result<int64_t> Cursor::read_signed(int64_t min, int64_t max, std::string_view expected) {
  const Tok kind = impl_->kind();
  if (kind == Tok::kInt) {
    const int64_t i = impl_->take().i();
    if (i < min || i > max) return error(fmt::format("invalid value: integer `{}`, expected {}", i, expected));
    return i;
  }
  if (kind == Tok::kUint) {
    const uint64_t u = impl_->take().u();
    if (max < 0 || u > static_cast<uint64_t>(max) || u < static_cast<uint64_t>(std::max<int64_t>(min, 0))) {
      return error(fmt::format("invalid value: integer `{}`, expected {}", u, expected));
    }
    return static_cast<int64_t>(u);
  }
  return invalid_type(expected);
}

Result<uint64_t> Cursor::read_unsigned(uint64_t max, std::string_view expected) {
  const Tok kind = impl_->kind();
  if (kind == Tok::kUint) {
    const uint64_t u = impl_->take().u();
    if (u > max) return error(fmt::format("invalid value: integer `{}`, expected {}", u, expected));
    return u;
  }
  if (kind == Tok::kInt) {
    const int64_t i = impl_->take().i();
    if (i < 0 || static_cast<uint64_t>(i) > max) {
      return error(fmt::format("invalid value: integer `{}`, expected {}", i, expected));
    }
    return static_cast<uint64_t>(i);
  }
  return invalid_type(expected);
}

Result<bool> Cursor::take_null() {
  const Token t = impl_->cur();
  if (t.kind == Tok::kError) return impl_->token_error(t);
  if (t.kind != Tok::kNull) return false;
  impl_->take();
  return true;
}

Status Cursor::skip() {
  int depth = 0;
  do {
    const Token t = impl_->cur();
    switch (t.kind) {
      case Tok::kError: return impl_->token_error(t);
      case Tok::kEnd: return impl_->error_at("expected value", t.end);
      case Tok::kBeginObject:
      case Tok::kBeginArray: ++depth; break;
      case Tok::kEndObject:
      case Tok::kEndArray: --depth; break;
      default: break;
    }
    impl_->take();
  } while (depth > 0);
  return {};
}

Result<nlohmann::ordered_json> Cursor::read_json() {
  using json_t = nlohmann::ordered_json;
  json_t root;
  std::vector<json_t*> stack;
  std::string key;
  // Places a finished value into its parent (or as the root); gives where it went.
  auto place = [&](json_t v) -> json_t* {
    if (stack.empty()) {
      root = std::move(v);
      return &root;
    }
    json_t* parent = stack.back();
    if (parent->is_object()) {
      json_t& slot = (*parent)[key];
      slot = std::move(v);
      return &slot;
    }
    parent->push_back(std::move(v));
    return &parent->back();
  };
  do {
    const Token t = impl_->cur();
    switch (t.kind) {
      case Tok::kError: return impl_->token_error(t);
      case Tok::kEnd: return impl_->error_at("expected value", t.end);
      case Tok::kNull: place(nullptr); break;
      case Tok::kBool: place(t.b()); break;
      case Tok::kInt: place(t.i()); break;
      case Tok::kUint: place(t.u()); break;
      case Tok::kFloat: place(t.d()); break;
      case Tok::kString: place(std::string(impl_->str(t))); break;
      case Tok::kKey: key.assign(impl_->str(t)); break;
      case Tok::kBeginObject: stack.push_back(place(json_t::object())); break;
      case Tok::kBeginArray: stack.push_back(place(json_t::array())); break;
      case Tok::kEndObject:
      case Tok::kEndArray: stack.pop_back(); break;
    }
    impl_->take();
  } while (!stack.empty());
  return root;
}

Status Cursor::enter_object(std::string_view expected) {
  if (impl_->kind() != Tok::kBeginObject) return invalid_type(expected);
  impl_->take();
  return {};
}

Result<bool> Cursor::next_key(std::string& key) {
  const Token t = impl_->cur();
  switch (t.kind) {
    case Tok::kError: return impl_->token_error(t);
    case Tok::kEndObject: impl_->take(); return false;
    case Tok::kKey:
      impl_->take();
      key.assign(impl_->str(t));
      return true;
    default: return impl_->error_at("expected a key", t.end);
  }
}

Status Cursor::enter_array(std::string_view expected) {
  if (impl_->kind() != Tok::kBeginArray) return invalid_type(expected);
  impl_->take();
  return {};
}

Result<bool> Cursor::array_next() {
  const Token t = impl_->cur();
  switch (t.kind) {
    case Tok::kError: return impl_->token_error(t);
    case Tok::kEndArray: impl_->take(); return false;
    case Tok::kEnd: return impl_->error_at("expected value", t.end);
    default: return true;
  }
}

std::string describe(const nlohmann::ordered_json& v) {
  using json_t = nlohmann::ordered_json;
  switch (v.type()) {
    case json_t::value_t::null: return "null";
    case json_t::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json_t::value_t::number_integer: return fmt::format("integer `{}`", v.get<int64_t>());
    case json_t::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<uint64_t>());
    case json_t::value_t::number_float: return fmt::format("floating point `{}`", float_text(v.get<double>()));
    case json_t::value_t::string: return "string " + debug_quoted(v.get_ref<const std::string&>());
    case json_t::value_t::object: return "map";
    case json_t::value_t::array: return "sequence";
    case json_t::value_t::binary: return "byte array";
    default: return "null";
  }
}

// ---------------------------------------------------------------------------
// Records

namespace detail {

std::string RecordBase::array_description() const {
  if (!array_description_.empty()) return array_description_;
  return fmt::format("struct {} with {} element{}", name_, fields_.size(), fields_.size() == 1 ? "" : "s");
}

Status RecordBase::read(Cursor& c, void* obj) const {
  Cursor::Impl& in = c.impl();
  const Token first = in.cur();
  if (first.kind == Tok::kBeginObject) {
    in.take();
    std::vector<bool> seen(fields_.size(), false);
    for (;;) {
      const Token t = in.take();
      if (t.kind == Tok::kEndObject) break;
      if (t.kind != Tok::kKey) return t.kind == Tok::kError ? in.token_error(t) : in.error_at("expected a key", t.end);
      const std::string_view key = in.str(t);  // not used once the value is read
      size_t index = fields_.size();
      for (size_t i = 0; i < fields_.size() && index == fields_.size(); ++i) {
        for (const std::string& k : fields_[i].keys) {
          if (k == key) {
            index = i;
            break;
          }
        }
      }
      if (index == fields_.size()) {
        Status s = c.skip();
        if (!s.ok()) return s;
        continue;
      }
      if (seen[index]) return c.error(fmt::format("duplicate field `{}`", fields_[index].keys.front()));
      seen[index] = true;
      Status s = fields_[index].read(c, obj);
      if (!s.ok()) return s;
    }
    for (size_t i = 0; i < fields_.size(); ++i) {
      if (seen[i]) continue;
      if (fields_[i].kind == FieldKind::kRequired) {
        return c.error(fmt::format("missing field `{}`", fields_[i].keys.front()));
      }
      fields_[i].settle(obj);
    }
    return {};
  }
  if (first.kind == Tok::kBeginArray) {
    const uint64_t length = first.u();
    in.take();
    for (size_t i = 0; i < fields_.size(); ++i) {
      const Token t = in.cur();
      if (t.kind == Tok::kError) return in.token_error(t);
      if (t.kind == Tok::kEndArray) {
        in.take();
        for (size_t j = i; j < fields_.size(); ++j) {
          if (fields_[j].kind != FieldKind::kDefaulted) {
            return c.error(fmt::format("invalid length {}, expected {}", j, array_description()));
          }
          fields_[j].settle(obj);
        }
        return {};
      }
      Status s = fields_[i].read(c, obj);
      if (!s.ok()) return s;
    }
    const Token t = in.cur();
    if (t.kind == Tok::kEndArray) {
      in.take();
      return {};
    }
    if (!in.text_mode) return c.error(fmt::format("invalid length {}, expected fewer elements in array", length));
    if (t.kind == Tok::kError && in.only_blanks_after_last()) return in.token_error(t);
    return in.error_at("trailing characters", in.next_value_end());
  }
  return c.invalid_type(expected());
}

size_t reserve_hint(Cursor& c, size_t element_size) {
  const Cursor::Impl& in = c.impl();
  const Token t = in.cur();
  if (t.kind != Tok::kBeginArray) return 0;
  if (!in.text_mode) return static_cast<size_t>(t.u());
  // A short text must not make a large allocation before its elements are read.
  const uint64_t count = t.u() & 0xFFFFFFFF;
  const uint64_t span = t.u() >> 32;
  return count * element_size <= 8 * span ? static_cast<size_t>(count) : 0;
}

Status finish_text(Cursor& c) {
  Cursor::Impl& in = c.impl();
  const Token t = in.cur();
  if (t.kind == Tok::kEnd) return {};
  if (t.kind == Tok::kError) return in.token_error(t);
  return in.error_at("trailing characters", in.next_value_end());
}

Status read_enum_text(Cursor& c, std::string_view enum_name, const std::vector<std::string_view>& names,
                      size_t& index) {
  auto unknown = [&](std::string_view got) {
    std::string expected;
    if (names.empty()) {
      expected = "there are no variants";
    } else if (names.size() == 1) {
      expected = fmt::format("expected `{}`", names[0]);
    } else if (names.size() == 2) {
      expected = fmt::format("expected `{}` or `{}`", names[0], names[1]);
    } else {
      expected = "expected one of ";
      for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) expected += ", ";
        expected += fmt::format("`{}`", names[i]);
      }
    }
    return c.error(fmt::format("unknown variant `{}`, {}", got, expected));
  };
  auto find = [&](std::string_view got) {
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] == got) {
        index = i;
        return true;
      }
    }
    return false;
  };
  std::string expected = fmt::format("enum {}", enum_name);
  Cursor::Impl& in = c.impl();
  if (in.kind() == Tok::kString) {
    auto s = c.read_string();
    if (!s.ok()) return std::move(s).error();
    if (!find(*s)) return unknown(*s);
    return {};
  }
  if (in.kind() != Tok::kBeginObject) return c.invalid_type(expected);
  in.take();
  std::string key;
  auto more = c.next_key(key);
  if (!more.ok()) return std::move(more).error();
  if (!*more) return c.error(fmt::format("invalid length 0, expected {} as a map with a single key", expected));
  if (!find(key)) return unknown(key);
  auto null = c.take_null();
  if (!null.ok()) return std::move(null).error();
  if (!*null) return c.invalid_type("unit");
  more = c.next_key(key);
  if (!more.ok()) return std::move(more).error();
  if (*more) return c.error(fmt::format("invalid length 2, expected {} as a map with a single key", expected));
  return {};
}

}  // namespace detail

}  // namespace orvantis::json
