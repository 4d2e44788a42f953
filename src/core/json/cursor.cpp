// The cursor walks the token list one token at a time. Positions in errors come
// from the bytes read through the last token taken, turned into a line and a
// column only when an error is made.
#include "core/json/cursor.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/debug_string.h"
#include "core/json/token_list.h"
#include "core/json/tokenizer.h"
#include "core/number_text.h"

namespace orvantis::json {

namespace {

// Exactly the four JSON blanks; any other byte, Unicode spaces included, counts as content.
bool is_json_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// Owns the token list; pos indexes the header word of the current token, and last_end, the byte
// offset where the last taken token ended, positions every error.
struct Cursor::State {
  explicit State(TokenList list) : tokens(std::move(list)) {}

  TokenList tokens;
  size_t pos = 0;  // header word of the next token
  size_t last_end = 0;

  Token cur() const { return tokens.at(pos); }
  Tok kind() const { return tokens.kind_at(pos); }
  // Taking kEnd does not advance, so the cursor stays on it however often it is taken; other
  // tokens advance by their width in words.
  Token take() {
    Token t = cur();
    last_end = t.end;
    if (t.kind != Tok::kEnd) pos += t.width();
    return t;
  }

  Error error_at(std::string message, size_t end) const {
    if (!tokens.text_mode()) return Error(std::move(message));
    const std::string_view text = tokens.text();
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
  // Uses the tokenizer's message, placed at the end of the error token.
  Error token_error(const Token& t) const { return error_at(tokens.error_message(), t.end); }

  // Where the next value starts: after blanks and one separator (text reads).
  size_t next_value_end() const {
    const std::string_view text = tokens.text();
    size_t i = last_end;
    while (i < text.size() && is_json_blank(text[i])) ++i;
    if (i < text.size() && (text[i] == ',' || text[i] == ':')) {
      ++i;
      while (i < text.size() && is_json_blank(text[i])) ++i;
    }
    // One past the first byte of the next value, so the column names that byte: in "[1] x" it is
    // 5, the 'x'.
    return std::min(i + 1, text.size());
  }
  bool only_blanks_after_last() const {
    const std::string_view text = tokens.text();
    for (size_t i = last_end; i < text.size(); ++i) {
      if (!is_json_blank(text[i])) return false;
    }
    return true;
  }

  // Consumes an integer too wide for 64 bits and fails with its text as written.
  Error wide_integer(std::string_view expected) {
    // Taken so that the cursor moves past the number and the error is placed at its end.
    const Token t = take();
    return error_at(fmt::format("invalid value: integer `{}`, expected {}", excerpt(tokens.number_text(t)), expected),
                    t.end);
  }

  std::string describe_token(const Token& t) const {
    switch (t.kind) {
      case Tok::kNull: return "null";
      case Tok::kBool: return t.b() ? "boolean `true`" : "boolean `false`";
      case Tok::kInt: return fmt::format("integer `{}`", t.i());
      case Tok::kUint: return fmt::format("integer `{}`", t.u());
      case Tok::kFloat:
        // A flagged float token is an integer too wide for 64 bits, described by its text as
        // written, not as the rounded double.
        if (t.flag) return fmt::format("integer `{}`", excerpt(tokens.number_text(t)));
        return fmt::format("floating point `{}`", message_number(t.d()));
      case Tok::kString: return "string " + debug_quoted_excerpt(tokens.str(t));
      case Tok::kBeginObject: return "map";
      case Tok::kBeginArray: return "sequence";
      default: return "end of input";
    }
  }
};

Cursor::Cursor(std::unique_ptr<State> state) : state_(std::move(state)) {}
Cursor::Cursor(Cursor&&) noexcept = default;
Cursor& Cursor::operator=(Cursor&&) noexcept = default;
Cursor::~Cursor() = default;

// The whole text is tokenized up front; a tokenizer failure shows up as a kError token once the
// cursor reaches it.
Cursor Cursor::for_text(std::string_view text) { return Cursor(std::make_unique<State>(tokenize(text))); }

// The list is not in text mode, so errors from this cursor name no line or column.
Cursor Cursor::for_value(const nlohmann::ordered_json& value) {
  return Cursor(std::make_unique<State>(flatten(value)));
}

// Does not consume the token; a kError token or the end of input comes back as an error.
Result<Cursor::Kind> Cursor::peek() {
  const Token t = state_->cur();
  switch (t.kind) {
    case Tok::kNull: return Kind::kNull;
    case Tok::kBool: return Kind::kBool;
    case Tok::kInt: return Kind::kInteger;
    case Tok::kUint: return Kind::kUnsigned;
    case Tok::kFloat: return Kind::kFloat;
    case Tok::kString: return Kind::kString;
    case Tok::kBeginObject: return Kind::kObject;
    case Tok::kBeginArray: return Kind::kArray;
    case Tok::kError: return state_->token_error(t);
    default: return state_->error_at("expected value", t.end);
  }
}

// Placed at the end of the last token taken, which after a read is the offending value itself.
Error Cursor::error(std::string message) const { return state_->error_at(std::move(message), state_->last_end); }

// The offending token is taken so that error() places the message at its end; a kError token is
// reported with the tokenizer's message instead.
Error Cursor::invalid_type(std::string_view expected) {
  const Token t = state_->cur();
  if (t.kind == Tok::kError) return state_->token_error(t);
  std::string what = state_->describe_token(t);
  state_->take();  // a container is reported at its opening bracket
  return error(fmt::format("invalid type: {}, expected {}", what, expected));
}

// For a value read out of the list already; the position is the last token taken.
Error Cursor::invalid_type(const nlohmann::ordered_json& v, std::string_view expected) const {
  return error(fmt::format("invalid type: {}, expected {}", describe(v), expected));
}

Result<std::string> Cursor::read_string(std::string_view expected) {
  if (state_->kind() != Tok::kString) return invalid_type(expected);
  const Token t = state_->take();
  return std::string(state_->tokens.str(t));
}

Result<bool> Cursor::read_bool(std::string_view expected) {
  if (state_->kind() != Tok::kBool) return invalid_type(expected);
  return state_->take().b();
}

// Accepts every number token, wide integers included; a flagged kInt is an integer written as
// negative zero and becomes -0.0, and unsigned values above 2^53 round to the nearest double.
bool Cursor::take_f64(double& out) {
  switch (state_->kind()) {
    case Tok::kInt: {
      const Token t = state_->take();
      out = t.flag ? -0.0 : static_cast<double>(t.i());
      return true;
    }
    case Tok::kUint: out = static_cast<double>(state_->take().u()); return true;
    case Tok::kFloat: out = state_->take().d(); return true;
    default: return false;
  }
}

Result<double> Cursor::read_f64(std::string_view expected) {
  double v = 0;
  if (take_f64(v)) return v;
  return invalid_type(expected);
}

// Example: with an int32 range, 3000000000 arrives as kUint, fails u > max and yields "invalid
// value: integer `3000000000`, expected ..."; a negative max refuses every kUint.
Result<int64_t> Cursor::read_signed(int64_t min, int64_t max, std::string_view expected) {
  const Tok kind = state_->kind();
  if (kind == Tok::kInt) {
    const int64_t i = state_->take().i();
    if (i < min || i > max) return error(fmt::format("invalid value: integer `{}`, expected {}", i, expected));
    return i;
  }
  if (kind == Tok::kUint) {
    const uint64_t u = state_->take().u();
    if (max < 0 || u > static_cast<uint64_t>(max) || u < static_cast<uint64_t>(std::max<int64_t>(min, 0))) {
      return error(fmt::format("invalid value: integer `{}`, expected {}", u, expected));
    }
    return static_cast<int64_t>(u);
  }
  // A wide integer is out of range for any int64_t bound, so it fails as a value, not as a type.
  if (kind == Tok::kFloat && state_->cur().flag) return state_->wide_integer(expected);
  return invalid_type(expected);
}

// A negative kInt such as -1 fails the i < 0 test as an invalid value, not an invalid type.
Result<uint64_t> Cursor::read_unsigned(uint64_t max, std::string_view expected) {
  const Tok kind = state_->kind();
  if (kind == Tok::kUint) {
    const uint64_t u = state_->take().u();
    if (u > max) return error(fmt::format("invalid value: integer `{}`, expected {}", u, expected));
    return u;
  }
  if (kind == Tok::kInt) {
    const int64_t i = state_->take().i();
    if (i < 0 || static_cast<uint64_t>(i) > max) {
      return error(fmt::format("invalid value: integer `{}`, expected {}", i, expected));
    }
    return static_cast<uint64_t>(i);
  }
  if (kind == Tok::kFloat && state_->cur().flag) return state_->wide_integer(expected);
  return invalid_type(expected);
}

// Only a null is consumed; false leaves the token in place for the caller to read.
Result<bool> Cursor::take_null() {
  const Token t = state_->cur();
  if (t.kind == Tok::kError) return state_->token_error(t);
  if (t.kind != Tok::kNull) return false;
  state_->take();
  return true;
}

// depth counts open brackets: a scalar ends after one take, a container once its matching close is
// taken, and a kEnd or kError token inside fails.
Status Cursor::skip() {
  int depth = 0;
  do {
    const Token t = state_->cur();
    switch (t.kind) {
      case Tok::kError: return state_->token_error(t);
      case Tok::kEnd: return state_->error_at("expected value", t.end);
      case Tok::kBeginObject:
      case Tok::kBeginArray: ++depth; break;
      case Tok::kEndObject:
      case Tok::kEndArray: --depth; break;
      default: break;
    }
    state_->take();
  } while (depth > 0);
  return {};
}

Status Cursor::enter_object(std::string_view expected) {
  if (state_->kind() != Tok::kBeginObject) return invalid_type(expected);
  state_->take();
  return {};
}

Result<bool> Cursor::next_key(std::string_view& key) {
  const Token t = state_->cur();
  switch (t.kind) {
    case Tok::kError: return state_->token_error(t);
    case Tok::kEndObject: state_->take(); return false;
    case Tok::kKey:
      state_->take();
      key = state_->tokens.str(t);
      return true;
    default: return state_->error_at("expected a key", t.end);
  }
}

// Copies the key, so it outlives the cursor; on false or an error the string is left untouched.
Result<bool> Cursor::next_key(std::string& key) {
  std::string_view view;
  auto more = next_key(view);
  if (more.ok() && *more) key.assign(view);
  return more;
}

Status Cursor::enter_array(std::string_view expected) {
  if (state_->kind() != Tok::kBeginArray) return invalid_type(expected);
  state_->take();
  return {};
}

// Does not consume the element; the caller reads it next, and a closing bracket is taken here.
Result<bool> Cursor::array_next() {
  const Token t = state_->cur();
  switch (t.kind) {
    case Tok::kError: return state_->token_error(t);
    case Tok::kEndArray: state_->take(); return false;
    case Tok::kEnd: return state_->error_at("expected value", t.end);
    default: return true;
  }
}

uint64_t Cursor::array_size() const {
  const Token t = state_->cur();
  if (t.kind != Tok::kBeginArray) return 0;
  // In text mode the header packs the element count into the low 32 bits and the text span into
  // the high 32.
  return state_->tokens.text_mode() ? t.u() & 0xFFFFFFFF : t.u();
}

size_t Cursor::reserve_hint(size_t element_size) const {
  const Token t = state_->cur();
  if (t.kind != Tok::kBeginArray) return 0;
  if (!state_->tokens.text_mode()) return static_cast<size_t>(t.u());
  // A short text must not make a large allocation before its elements are read.
  const uint64_t count = t.u() & 0xFFFFFFFF;
  const uint64_t span = t.u() >> 32;
  // Example: 1000 elements of 48 bytes from a 100-byte span gives 48000 > 800, so nothing is
  // reserved; the vector then grows as elements are read.
  return count * element_size <= 8 * span ? static_cast<size_t>(count) : 0;
}

Status Cursor::finish_text() {
  const Token t = state_->cur();
  if (t.kind == Tok::kEnd) return {};
  if (t.kind == Tok::kError) return state_->token_error(t);
  // Anything but the end after the one value fails, at the first byte of what follows.
  return state_->error_at("trailing characters", state_->next_value_end());
}

Error Cursor::too_many_elements(uint64_t length) const {
  if (!state_->tokens.text_mode()) {
    return error(fmt::format("invalid length {}, expected fewer elements in array", length));
  }
  const Token t = state_->cur();
  // When the next token is a tokenizer error and only blanks follow the last token taken, the
  // tokenizer's message is reported; otherwise trailing characters at the next value.
  if (t.kind == Tok::kError && state_->only_blanks_after_last()) return state_->token_error(t);
  return state_->error_at("trailing characters", state_->next_value_end());
}

// Words a tree value as describe_token words a token; binary becomes "byte array", and any other
// type, such as a discarded value, "null".
std::string describe(const nlohmann::ordered_json& v) {
  using json_t = nlohmann::ordered_json;
  switch (v.type()) {
    case json_t::value_t::null: return "null";
    case json_t::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json_t::value_t::number_integer: return fmt::format("integer `{}`", v.get<int64_t>());
    case json_t::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<uint64_t>());
    case json_t::value_t::number_float: return fmt::format("floating point `{}`", message_number(v.get<double>()));
    case json_t::value_t::string: return "string " + debug_quoted_excerpt(v.get_ref<const std::string&>());
    case json_t::value_t::object: return "map";
    case json_t::value_t::array: return "sequence";
    case json_t::value_t::binary: return "byte array";
    default: return "null";
  }
}

}  // namespace orvantis::json
