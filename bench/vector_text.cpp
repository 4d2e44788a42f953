// The text forms of one 768-number vector: reading it with the record reader
// (`json::read_text<std::vector<float>>`, as reindex reads a stored vector),
// and writing it as PostgreSQL's vector text (`db::vector_text`) and as the
// vector of a Qdrant upsert body (`db::upsert_body`, without a payload). Each
// against the bare library calls on the same numbers: std::from_chars to a
// double narrowed to float over the same text, and std::to_chars of each float
// with a comma between.
//
//   build/bench/bench_vector_text      (or: bash scripts/bench vector_text)
//
// Each figure is the fastest of several rounds of many calls, per call, so
// that a busy machine weighs on it as little as it can.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench_db.h"
#include "core/db/postgres_db.h"
#include "core/db/qdrant_db.h"
#include "core/json/record_reader.h"

using namespace orvantis;

namespace {

constexpr int kDims = 768;  // the size of embeddinggemma-300m's vectors
constexpr int kRounds = 15;
constexpr int kCalls = 200;

// Numbers spread as an embedding model's are, each with the full digits of
// its float.
std::vector<float> make_vector() {
  std::mt19937 gen(768);
  std::normal_distribution<float> dist(0.0f, 0.05f);
  std::vector<float> v(kDims);
  for (float& x : v) x = dist(gen);
  return v;
}

// The fastest time of one call of `run`, in microseconds; `run` gives a size
// that must not be zero (so that the work is not left out).
template <class Run>
double fastest_us(Run run) {
  double best = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    std::size_t sink = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalls; ++i) sink += run();
    const double us = bench::seconds_since(start) * 1e6 / kCalls;
    if (sink == 0) std::exit(1);
    best = std::min(best, us);
  }
  return best;
}

// The bare writing: each float's shortest text, a comma between, in brackets.
std::size_t bare_write(const std::vector<float>& v, std::string& out) {
  out.resize(2 + v.size() * 16);
  char* p = out.data();
  *p++ = '[';
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i > 0) *p++ = ',';
    p = std::to_chars(p, out.data() + out.size(), v[i]).ptr;
  }
  *p++ = ']';
  out.resize(static_cast<std::size_t>(p - out.data()));
  return out.size();
}

// The bare reading: each number of a plain "[a,b,...]" text as a double,
// narrowed to float.
std::size_t bare_read(const std::string& text, std::vector<float>& out) {
  out.clear();
  const char* p = text.data() + 1;
  const char* end = text.data() + text.size();
  while (p < end) {
    double d = 0;
    p = std::from_chars(p, end, d).ptr + 1;  // past the comma or the closing bracket
    out.push_back(static_cast<float>(d));
  }
  return out.size();
}

void report(const char* name, double figure, double bare, const char* bare_name) {
  std::printf("  %s: %.1f us, bare (%s) %.1f us, ratio %.2f\n", name, figure, bare_name, bare, figure / bare);
  bench::result(fmt::format("vector text: {} ({} floats)", name, kDims), fmt::format("{:.1f} us", figure),
                fmt::format("{:.1f} us ({})", bare, bare_name), bench::ratio_text(figure, bare), "-");
}

}  // namespace

int main() {
  const std::vector<float> vector = make_vector();
  const std::string text = db::vector_text(vector);

  // The forms must hold the same numbers as the bare ones.
  std::vector<float> bare_parsed;
  bare_read(text, bare_parsed);
  Result<std::vector<float>> parsed = json::read_text<std::vector<float>>(text);
  if (!parsed.ok() || *parsed != vector || bare_parsed != vector) {
    std::fprintf(stderr, "the vector does not read back as written\n");
    return 1;
  }

  std::printf("vector text: %d floats, %zu bytes of text\n", kDims, text.size());
  const double parse = fastest_us([&] { return json::read_text<std::vector<float>>(text)->size(); });
  const double bare_parse = fastest_us([&] { return bare_read(text, bare_parsed); });
  report("read", parse, bare_parse, "std::from_chars");

  std::string bare_text;
  const double bare_written = fastest_us([&] { return bare_write(vector, bare_text); });
  const double pg = fastest_us([&] { return db::vector_text(vector).size(); });
  report("PostgreSQL form", pg, bare_written, "std::to_chars");
  const double qdrant =
      fastest_us([&] { return bench::need(db::upsert_body(1, vector, std::nullopt), "upsert body").size(); });
  report("Qdrant form", qdrant, bare_written, "std::to_chars");
  return 0;
}
