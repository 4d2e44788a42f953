// Reading one JSON object of 10,000, 50,000 and 100,000 keys, as a free value
// of the record reader (`config`, `custom`) and as a json/jsonb column value;
// the time per key should stay flat as the key count grows.
//
//   build/bench_wide_json
//
// The bare figure is nlohmann::json::parse (a sorted map, not order-keeping) on
// the same text; the last column is nlohmann::ordered_json::parse, whose key
// lookups make it quadratic (left out where it would take minutes).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "core/json/record_reader.h"
#include "core/json/value_builder.h"

#include "bench_db.h"

namespace {

constexpr int kRounds = 3;

// {"key_0000000": 0, "key_0000001": "text 1", ...} with every tenth key given a
// second time at the end (a later duplicate replaces the value in place).
std::string make_text(int keys) {
  std::string out = "{";
  auto member = [&](int i) {
    if (out.size() > 1) out += ',';
    char name[32];
    std::snprintf(name, sizeof name, "\"key_%07d\":", i);
    out += name;
    out += i % 2 == 0 ? std::to_string(i) : "\"text " + std::to_string(i) + "\"";
  };
  for (int i = 0; i < keys; ++i) member(i);
  for (int i = 0; i < keys; i += 10) member(i);
  out += "}";
  return out;
}

// Fastest of the rounds, in seconds; `run` returns the key count it read.
double fastest(const std::function<size_t()>& run, int keys) {
  double best = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    const size_t got = run();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (got != static_cast<size_t>(keys)) {
      std::fprintf(stderr, "read %zu keys, expected %d\n", got, keys);
      std::exit(1);
    }
    best = std::min(best, s);
  }
  return best;
}

}  // namespace

int main() {
  using namespace orvantis;
  std::printf("wide JSON object: fastest of %d reads; ns per key in brackets\n", kRounds);
  std::printf("%8s  %20s  %20s  %20s  %6s  %24s\n", "keys", "record reader", "column decoder", "bare (json::parse)",
              "ratio", "ordered_json::parse");
  for (int keys : {10'000, 50'000, 100'000}) {
    const std::string text = make_text(keys);
    const double reader = fastest(
        [&] {
          auto r = json::read_text<nlohmann::ordered_json>(text);
          return r.ok() ? r->size() : 0;
        },
        keys);
    const double column = fastest(
        [&] {
          auto r = json::parse_ordered_json(text);
          return r.ok() ? r->size() : 0;
        },
        keys);
    const double bare = fastest([&] { return nlohmann::json::parse(text).size(); }, keys);
    std::string quadratic = "-";
    if (keys <= 50'000) {
      const auto start = std::chrono::steady_clock::now();
      const size_t got = nlohmann::ordered_json::parse(text).size();
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (got != static_cast<size_t>(keys)) return 1;
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.1f ms [%.0f]", s * 1e3, s * 1e9 / keys);
      quadratic = buf;
    }
    auto cell = [&](double s) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.1f ms [%.0f]", s * 1e3, s * 1e9 / keys);
      return std::string(buf);
    };
    std::printf("%8d  %20s  %20s  %20s  %6.2f  %24s\n", keys, cell(reader).c_str(), cell(column).c_str(),
                cell(bare).c_str(), std::max(reader, column) / bare, quadratic.c_str());
    bench::result(fmt::format("wide JSON object ({} keys)", keys), cell(std::max(reader, column)), cell(bare),
                  bench::ratio_text(std::max(reader, column), bare), "-");
  }
  return 0;
}
