// The compact token list of one JSON document: what the tokenizer makes of a
// text or a parsed value, and what a Cursor walks.
//
// A token is one 64-bit header word (its kind, a flag, and in a text the number
// of bytes read through its last byte), followed for numbers by a word holding
// the value and for an array's opening bracket by its size. Strings and keys of
// a text are not copied: a string without escapes is read back from the text
// between its quotes, and one with escapes is decoded again from its source when
// it is read. In a parsed value a string's word points at the value's own
// std::string. The words live in chunks of fixed size, so the list never moves
// while it grows: it takes about one word per token, two per number.
//
// The text or parsed value must outlive the list. A list is filled by one
// thread; once filled, it may be read but `str` is not safe from two threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvantis::json {

enum class Tok : uint8_t {
  kNull,
  kBool,
  kInt,    // a negative integer (or one written "-0")
  kUint,   // an integer that is not negative
  kFloat,  // a number with a fraction or exponent, or an integer beyond 64 bits
  kString,
  kBeginObject,
  kKey,
  kEndObject,
  kBeginArray,
  kEndArray,
  kEnd,    // after the document
  kError,  // the document is broken here; the list's error message says how
};

// One decoded token.
//
// `flag` means, by kind: kBool, true; kString and kKey of a text, the string
// has escapes; kInt, the integer was written "-0"; kFloat, the number is an
// integer too wide for 64 bits, held as the nearest double (its text as written
// is `TokenList::number_text`).
// `payload` is a number's bits, a parsed value's string address, or an array's
// size: in a parsed value its element count, in a text its element count (0 when
// it does not fit) in the low half and the bytes from "[" to "]" (saturated) in
// the high half.
struct Token {
  Tok kind = Tok::kEnd;
  bool flag = false;
  bool has_payload = false;
  size_t end = 0;  // in a text, the bytes read through the token's last byte
  uint64_t payload = 0;

  int64_t i() const { return static_cast<int64_t>(payload); }
  uint64_t u() const { return payload; }
  double d() const;
  bool b() const { return flag; }
  // Words the token takes in the list.
  size_t width() const { return has_payload ? 2 : 1; }
};

class TokenList {
 public:
  // Tokens of `text` (a whole document), or of a parsed value when `text_mode`
  // is false. `size_hint` is the text's size, to choose the chunk size.
  TokenList(std::string_view text, bool text_mode, size_t size_hint);
  TokenList(TokenList&&) noexcept;
  TokenList& operator=(TokenList&&) noexcept;
  ~TokenList();

  void push(Tok kind, size_t end, bool flag = false) { words_.push(header(kind, end, flag)); }
  void push_with(Tok kind, size_t end, uint64_t payload, bool flag = false) {
    words_.push(header(kind, end, flag) | kPayload);
    words_.push(payload);
  }
  // An error token; the list keeps its message.
  void push_error(std::string_view message, size_t end);
  // Replaces the payload of the token whose header is at `header`.
  void set_payload(size_t header, uint64_t payload);
  // Words so far: the position that the next token's header takes.
  size_t size() const;

  // The token whose header word is at `pos`.
  Token at(size_t pos) const {
    const uint64_t h = words_[pos];
    Token t;
    t.kind = static_cast<Tok>(h & kKindMask);
    t.flag = (h & kFlag) != 0;
    t.has_payload = (h & kPayload) != 0;
    t.end = static_cast<size_t>(h >> kEndShift);
    if (t.has_payload) t.payload = words_[pos + 1];
    return t;
  }
  Tok kind_at(size_t pos) const { return static_cast<Tok>(words_[pos] & kKindMask); }

  bool text_mode() const { return text_mode_; }
  std::string_view text() const { return text_; }
  const std::string& error_message() const { return error_message_; }

  // The contents of a string or key token: a view into the text or the parsed
  // value, or, for a text string with escapes, into a buffer that the next call
  // reuses.
  std::string_view str(const Token& t) const;
  // The text of a number token as written ("-18446744073709551617"); text reads only.
  std::string_view number_text(const Token& t) const;

 private:
  // Header word layout.
  static constexpr uint64_t kKindMask = 0x0F;
  static constexpr uint64_t kFlag = 0x10;
  static constexpr uint64_t kPayload = 0x20;  // a payload word follows
  static constexpr int kEndShift = 8;         // bytes read through the token's last byte
  static uint64_t header(Tok kind, size_t end, bool flag) {
    return static_cast<uint64_t>(kind) | (flag ? kFlag : 0) | (static_cast<uint64_t>(end) << kEndShift);
  }

  // Append-only words in chunks that never move.
  class Words {
   public:
    explicit Words(int chunk_bits) : bits_(chunk_bits), mask_((size_t{1} << chunk_bits) - 1) {}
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

  std::string_view text_;
  bool text_mode_;
  Words words_;
  std::string error_message_;
  mutable std::string scratch_;  // the last string decoded from its escapes
};

}  // namespace orvantis::json
