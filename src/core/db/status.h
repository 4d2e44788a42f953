// The stored states of a video (`videos.status`) and of a monitoring job
// (`monitor_jobs.status`). Plain value types used like enums; every function
// here is total and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvantis::db {

class VideoStatus {
 public:
  enum Value : std::uint8_t {
    kUnregistered,  // "unregistered"
    kRegistered,    // "registered"
    kPending,       // "pending"
    kQueued,        // "queued"
    kScanning,      // "scanning"
    kCompleted,     // "completed"
    kFailed,        // "failed"
  };
  constexpr VideoStatus(Value v) : value_(v) {}  // NOLINT: implicit by design
  constexpr operator Value() const { return value_; }

  // Exact, case-sensitive match against the seven texts; anything else
  // (including "Completed") gives no value.
  static std::optional<VideoStatus> from_db_str(std::string_view text);
  // The text written to and read from `videos.status`.
  std::string_view as_str() const;

 private:
  Value value_;
};

class MonitorJobStatus {
 public:
  enum Value : std::uint8_t { kPending, kRunning, kCompleted, kFailed, kCancelled };
  constexpr MonitorJobStatus(Value v) : value_(v) {}  // NOLINT: implicit by design
  constexpr operator Value() const { return value_; }

  // The stored form: the kind's name in lower case ("completed").
  std::string_view as_str() const;

 private:
  Value value_;
};

}  // namespace orvantis::db
