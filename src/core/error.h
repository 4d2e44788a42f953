// The general error of the system and the result type that carries it.
//
// An Error holds a root message and the context messages that callers added on
// the way up, outermost last. `message()` is the outermost message alone (what the
// command layer keeps); `chain()` lists every message from the outermost down.
// Result<T, E> holds either a value or an error; it is a plain value type, safe to
// move between threads, and const methods may be called concurrently.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace orvantis {

class Error {
 public:
  explicit Error(std::string message) { messages_.push_back(std::move(message)); }

  // Adds an outer message above the ones already held.
  Error&& context(std::string outer) && {
    messages_.push_back(std::move(outer));
    return std::move(*this);
  }
  Error& context(std::string outer) & {
    messages_.push_back(std::move(outer));
    return *this;
  }

  // The outermost message: the last context added, else the root message.
  const std::string& message() const { return messages_.back(); }
  // The innermost (root) message.
  const std::string& root() const { return messages_.front(); }
  // Every message, outermost first.
  std::vector<std::string> chain() const { return {messages_.rbegin(), messages_.rend()}; }
  // "outer: ...: root" on one line, for logs and tests.
  std::string full() const {
    std::string out;
    for (auto it = messages_.rbegin(); it != messages_.rend(); ++it) {
      if (!out.empty()) out += ": ";
      out += *it;
    }
    return out;
  }

 private:
  std::vector<std::string> messages_;  // root first, outermost last
};

template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

  // Adds an outer message to the error, if any (general errors only).
  Result context(std::string outer) && {
    if (!ok()) std::get<1>(v_).context(std::move(outer));
    return std::move(*this);
  }

 private:
  std::variant<T, E> v_;
};

// A result without a value: success, or an error.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E error) : error_(std::move(error)) {}  // NOLINT

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  void value() const {}

  const E& error() const& { return *error_; }
  E&& error() && { return std::move(*error_); }

  Result context(std::string outer) && {
    if (error_) error_->context(std::move(outer));
    return std::move(*this);
  }

 private:
  std::optional<E> error_;
};

using Status = Result<void>;

}  // namespace orvantis

// Evaluates a Result; on error returns the error from the enclosing function,
// otherwise yields the value (nothing for Result<void>).
#define ORV_TRY(expr)                                         \
  ({                                                          \
    auto&& orv_try_result_ = (expr);                          \
    if (!orv_try_result_.ok())                                \
      return std::move(orv_try_result_).error();              \
    std::move(orv_try_result_).value();                       \
  })
