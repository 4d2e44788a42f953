// The text is first turned into a flat list of tokens by nlohmann's SAX parser
// (with an input that counts the bytes read, for line and column); a syntax
// error becomes one final error token, so the typed reading that walks the list
// reports whichever problem comes first in the document. A parsed value is
// flattened into the same list.
#include "core/json/record_reader.h"

#include <fmt/format.h>

#include <charconv>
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

struct Token {
  Tok kind = Tok::kEnd;
  bool b = false;
  union {
    int64_t i;
    uint64_t u;  // also: element count of an array (parsed values only)
    double d;
  } num{};
  size_t end = 0;  // bytes of the text read through this token's last byte
  size_t str_off = 0;
  size_t str_len = 0;
};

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
  bool text_mode = false;
  std::string_view text;
  std::vector<Token> toks;
  std::string arena;
  size_t pos = 0;
  size_t last_end = 0;

  std::string_view str(const Token& t) const { return std::string_view(arena).substr(t.str_off, t.str_len); }

  void push_str(Tok kind, std::string_view s, size_t end) {
    Token t;
    t.kind = kind;
    t.end = end;
    t.str_off = arena.size();
    t.str_len = s.size();
    arena.append(s);
    toks.push_back(t);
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

  const Token& cur() const { return toks[pos]; }
  const Token& take() {
    const Token& t = toks[pos];
    last_end = t.end;
    if (t.kind != Tok::kEnd) ++pos;
    return t;
  }
  Error token_error(const Token& t) const { return error_at(std::string(str(t)), t.end); }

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
      case Tok::kBool: return t.b ? "boolean `true`" : "boolean `false`";
      case Tok::kInt: return fmt::format("integer `{}`", t.num.i);
      case Tok::kUint: return fmt::format("integer `{}`", t.num.u);
      case Tok::kFloat: return fmt::format("floating point `{}`", float_text(t.num.d));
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
    push(Tok::kNull, st_.consumed);
    return after_scalar();
  }
  bool boolean(bool v) {
    Token t;
    t.kind = Tok::kBool;
    t.b = v;
    t.end = st_.consumed;
    impl_.toks.push_back(t);
    return after_scalar();
  }
  bool number_integer(json_t::number_integer_t v) {
    Token t;
    t.kind = Tok::kInt;
    t.num.i = v;
    t.end = number_end();
    impl_.toks.push_back(t);
    return after_scalar();
  }
  bool number_unsigned(json_t::number_unsigned_t v) {
    Token t;
    t.kind = Tok::kUint;
    t.num.u = v;
    t.end = number_end();
    impl_.toks.push_back(t);
    return after_scalar();
  }
  bool number_float(json_t::number_float_t v, const json_t::string_t&) {
    Token t;
    t.kind = Tok::kFloat;
    t.num.d = v;
    t.end = number_end();
    impl_.toks.push_back(t);
    return after_scalar();
  }
  bool string(json_t::string_t& v) {
    impl_.push_str(Tok::kString, v, st_.consumed);
    return after_scalar();
  }
  bool binary(json_t::binary_t&) { return false; }  // never produced by the text parser
  bool start_object(std::size_t) { return open(Tok::kBeginObject); }
  bool key(json_t::string_t& v) {
    impl_.push_str(Tok::kKey, v, st_.consumed);
    return true;
  }
  bool end_object() { return close(Tok::kEndObject); }
  bool start_array(std::size_t) { return open(Tok::kBeginArray); }
  bool end_array() { return close(Tok::kEndArray); }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    if (root_done_) {
      // Something follows the one value: point at its first byte.
      size_t i = root_end_;
      while (i < impl_.text.size() && is_json_blank(impl_.text[i])) ++i;
      impl_.push_str(Tok::kError, "trailing characters", std::min(i + 1, impl_.text.size()));
    } else {
      impl_.push_str(Tok::kError, syntax_message(ex.what()), position);
    }
    errored_ = true;
    return false;
  }

  void fail(std::string_view message, size_t end) {
    impl_.push_str(Tok::kError, message, end);
    errored_ = true;
  }
  bool errored() const { return errored_; }

 private:
  void push(Tok kind, size_t end) {
    Token t;
    t.kind = kind;
    t.end = end;
    impl_.toks.push_back(t);
  }
  // A number is known only once the byte after it was read (unless it ends the text).
  size_t number_end() const { return st_.eof ? st_.consumed : st_.consumed - 1; }
  bool after_scalar() {
    if (depth_ == 0) {
      root_done_ = true;
      root_end_ = impl_.toks.back().end;
    }
    return true;
  }
  bool open(Tok kind) {
    if (++depth_ > kMaxDepth) {
      fail("recursion limit exceeded", st_.consumed);
      return false;
    }
    push(kind, st_.consumed);
    return true;
  }
  bool close(Tok kind) {
    push(kind, st_.consumed);
    if (--depth_ == 0) {
      root_done_ = true;
      root_end_ = st_.consumed;
    }
    return true;
  }

  Cursor::Impl& impl_;
  ReadState& st_;
  int depth_ = 0;
  bool root_done_ = false;
  size_t root_end_ = 0;
  bool errored_ = false;
};

void flatten(Cursor::Impl& impl, const nlohmann::ordered_json& root) {
  using json_t = nlohmann::ordered_json;
  struct Frame {
    const json_t* v;
    json_t::const_iterator it;
  };
  std::vector<Frame> stack;
  auto emit = [&](const json_t& v) {
    Token t;
    switch (v.type()) {
      case json_t::value_t::object:
        t.kind = Tok::kBeginObject;
        impl.toks.push_back(t);
        stack.push_back(Frame{&v, v.begin()});
        return;
      case json_t::value_t::array:
        t.kind = Tok::kBeginArray;
        t.num.u = v.size();
        impl.toks.push_back(t);
        stack.push_back(Frame{&v, v.begin()});
        return;
      case json_t::value_t::string:
        impl.push_str(Tok::kString, v.get_ref<const std::string&>(), 0);
        return;
      case json_t::value_t::boolean:
        t.kind = Tok::kBool;
        t.b = v.get<bool>();
        break;
      case json_t::value_t::number_integer:
        t.kind = Tok::kInt;
        t.num.i = v.get<int64_t>();
        if (t.num.i >= 0) {
          t.kind = Tok::kUint;
          t.num.u = static_cast<uint64_t>(t.num.i);
        }
        break;
      case json_t::value_t::number_unsigned:
        t.kind = Tok::kUint;
        t.num.u = v.get<uint64_t>();
        break;
      case json_t::value_t::number_float:
        t.kind = Tok::kFloat;
        t.num.d = v.get<double>();
        break;
      default:  // null, and the binary and discarded kinds that JSON text never holds
        t.kind = Tok::kNull;
        break;
    }
    impl.toks.push_back(t);
  };
  emit(root);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.it == f.v->end()) {
      Token t;
      t.kind = f.v->is_object() ? Tok::kEndObject : Tok::kEndArray;
      impl.toks.push_back(t);
      stack.pop_back();
      continue;
    }
    if (f.v->is_object()) impl.push_str(Tok::kKey, f.it.key(), 0);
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
  auto impl = std::make_unique<Impl>();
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
    } catch (const std::exception& e) {
      if (!tokenizer.errored()) tokenizer.fail(syntax_message(e.what()), st.consumed);
    }
  }
  Token end;
  end.kind = Tok::kEnd;
  end.end = text.size();
  impl->toks.push_back(end);
  return Cursor(std::move(impl));
}

Cursor Cursor::for_value(const nlohmann::ordered_json& value) {
  auto impl = std::make_unique<Impl>();
  flatten(*impl, value);
  Token end;
  end.kind = Tok::kEnd;
  impl->toks.push_back(end);
  return Cursor(std::move(impl));
}

Result<Cursor::Kind> Cursor::peek() {
  const Token& t = impl_->cur();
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
  const Token& t = impl_->cur();
  if (t.kind == Tok::kError) return impl_->token_error(t);
  std::string what = impl_->describe_token(t);
  impl_->take();  // a container is reported at its opening bracket
  return error(fmt::format("invalid type: {}, expected {}", what, expected));
}

Error Cursor::invalid_type(const nlohmann::ordered_json& v, std::string_view expected) const {
  return error(fmt::format("invalid type: {}, expected {}", describe(v), expected));
}

Result<std::string> Cursor::read_string(std::string_view expected) {
  const Token& t = impl_->cur();
  if (t.kind != Tok::kString) return invalid_type(expected);
  impl_->take();
  return std::string(impl_->str(t));
}

Result<bool> Cursor::read_bool(std::string_view expected) {
  const Token& t = impl_->cur();
  if (t.kind != Tok::kBool) return invalid_type(expected);
  impl_->take();
  return t.b;
}

Result<double> Cursor::read_f64(std::string_view expected) {
  const Token& t = impl_->cur();
  switch (t.kind) {
    case Tok::kInt: impl_->take(); return static_cast<double>(t.num.i);
    case Tok::kUint: impl_->take(); return static_cast<double>(t.num.u);
    case Tok::kFloat: impl_->take(); return t.num.d;
    default: return invalid_type(expected);
  }
}

Result<int64_t> Cursor::read_signed(int64_t min, int64_t max, std::string_view expected) {
  const Token& t = impl_->cur();
  if (t.kind == Tok::kInt) {
    impl_->take();
    if (t.num.i < min || t.num.i > max) {
      return error(fmt::format("invalid value: integer `{}`, expected {}", t.num.i, expected));
    }
    return t.num.i;
  }
  if (t.kind == Tok::kUint) {
    impl_->take();
    if (max < 0 || t.num.u > static_cast<uint64_t>(max) || t.num.u < static_cast<uint64_t>(std::max<int64_t>(min, 0))) {
      return error(fmt::format("invalid value: integer `{}`, expected {}", t.num.u, expected));
    }
    return static_cast<int64_t>(t.num.u);
  }
  return invalid_type(expected);
}

Result<uint64_t> Cursor::read_unsigned(uint64_t max, std::string_view expected) {
  const Token& t = impl_->cur();
  if (t.kind == Tok::kUint) {
    impl_->take();
    if (t.num.u > max) return error(fmt::format("invalid value: integer `{}`, expected {}", t.num.u, expected));
    return t.num.u;
  }
  if (t.kind == Tok::kInt) {
    impl_->take();
    if (t.num.i < 0 || static_cast<uint64_t>(t.num.i) > max) {
      return error(fmt::format("invalid value: integer `{}`, expected {}", t.num.i, expected));
    }
    return static_cast<uint64_t>(t.num.i);
  }
  return invalid_type(expected);
}

Result<bool> Cursor::take_null() {
  const Token& t = impl_->cur();
  if (t.kind == Tok::kError) return impl_->token_error(t);
  if (t.kind != Tok::kNull) return false;
  impl_->take();
  return true;
}

Status Cursor::skip() {
  int depth = 0;
  do {
    const Token& t = impl_->cur();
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
    const Token& t = impl_->cur();
    switch (t.kind) {
      case Tok::kError: return impl_->token_error(t);
      case Tok::kEnd: return impl_->error_at("expected value", t.end);
      case Tok::kNull: place(nullptr); break;
      case Tok::kBool: place(t.b); break;
      case Tok::kInt: place(t.num.i); break;
      case Tok::kUint: place(t.num.u); break;
      case Tok::kFloat: place(t.num.d); break;
      case Tok::kString: place(std::string(impl_->str(t))); break;
      case Tok::kKey: key = std::string(impl_->str(t)); break;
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
  if (impl_->cur().kind != Tok::kBeginObject) return invalid_type(expected);
  impl_->take();
  return {};
}

Result<bool> Cursor::next_key(std::string& key) {
  const Token& t = impl_->cur();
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
  if (impl_->cur().kind != Tok::kBeginArray) return invalid_type(expected);
  impl_->take();
  return {};
}

Result<bool> Cursor::array_next() {
  const Token& t = impl_->cur();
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
  const Token& first = in.cur();
  if (first.kind == Tok::kBeginObject) {
    in.take();
    std::vector<bool> seen(fields_.size(), false);
    std::string key;
    for (;;) {
      auto more = c.next_key(key);
      if (!more.ok()) return std::move(more).error();
      if (!*more) break;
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
    uint64_t length = first.num.u;
    in.take();
    for (size_t i = 0; i < fields_.size(); ++i) {
      const Token& t = in.cur();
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
    const Token& t = in.cur();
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

Status finish_text(Cursor& c) {
  Cursor::Impl& in = c.impl();
  const Token& t = in.cur();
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
  if (in.cur().kind == Tok::kString) {
    auto s = c.read_string();
    if (!s.ok()) return std::move(s).error();
    if (!find(*s)) return unknown(*s);
    return {};
  }
  if (in.cur().kind != Tok::kBeginObject) return c.invalid_type(expected);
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
