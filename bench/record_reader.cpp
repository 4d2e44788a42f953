// Reading a 20,000-segment speech-recognition text into its records, against
// parsing the same text into a JSON tree with nlohmann's parser.
//
//   build/bench/bench_record_reader      (or: bash scripts/bench record_reader)
//
// Every heap allocation of the process is counted, so the memory figures are
// exact: the heap the reader held at its peak beyond the records it returned (its
// own working memory), the part of it that the token list takes, and the
// records' size, next to the size of the text. Freed memory stays in the heap
// for reuse, so the first read pays for touching fresh memory and the later ones
// measure the reading alone; of those the fastest is the figure to compare on a
// busy machine.
#include <fmt/format.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "bench_db.h"
#include "core/processor/asrx_result.h"

namespace {

// Live heap bytes and their high-water mark. Each block carries its size in a
// 16-byte header so that the plain delete can subtract it.
std::atomic<long long> g_live{0};
std::atomic<long long> g_peak{0};
constexpr std::size_t kHeader = 16;

void* counted_alloc(std::size_t n) {
  void* p = std::malloc(n + kHeader);
  if (p == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = n;
  long long live = g_live.fetch_add(static_cast<long long>(n)) + static_cast<long long>(n);
  long long peak = g_peak.load();
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return static_cast<char*>(p) + kHeader;
}

void counted_free(void* q) noexcept {
  if (q == nullptr) return;
  void* p = static_cast<char*>(q) - kHeader;
  g_live.fetch_sub(static_cast<long long>(*static_cast<std::size_t*>(p)));
  std::free(p);
}

constexpr int kSegments = 20'000;
constexpr int kRounds = 15;

// A text shaped like a processor's result: metadata, then segments with every
// member, a quarter of them without a speaker.
std::string make_text() {
  std::string out =
      R"({"metadata": {"processor": {"name": "asrx", "tool": "whisper", "version": "3"},)"
      R"( "timestamps": {"created_at": "2024-05-01T10:00:00Z"}},)"
      "\n \"status\": \"has_transcript\", \"language\": \"en\",\n \"segments\": [";
  for (int i = 0; i < kSegments; ++i) {
    out += i == 0 ? "\n  " : ",\n  ";
    out += fmt::format(R"({{"start_time":{:.1f},"end_time":{:.1f},"start_frame":{},"end_frame":{},)", i * 3.0,
                       i * 3.0 + 2.5, i * 90, i * 90 + 75);
    out += fmt::format(R"("text":"segment {} says something fairly ordinary about the scene at hand",)", i);
    if (i % 4 != 0) out += fmt::format(R"("speaker_id":"SPEAKER_{:02}",)", i % 4);
    out += R"("language":"en","lang_prob":0.97,"quality":0.8})";
  }
  out += fmt::format("\n ],\n \"segment_count\": {}\n}}\n", kSegments);
  return out;
}

double mib(long long bytes) { return static_cast<double>(bytes) / (1 << 20); }

}  // namespace

void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

int main() {
  using namespace orvantis;
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  const std::string text = make_text();
  std::vector<double> seconds;
  long long working = 0;
  long long records = 0;
  for (int round = 0; round < kRounds; ++round) {
    const long long before = g_live.load();
    g_peak.store(before);
    const auto start = std::chrono::steady_clock::now();
    Result<processor::asrx::AsrxResult> r = processor::asrx::read_asrx_result(text);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!r.ok()) {
      std::fprintf(stderr, "read failed: %s\n", r.error().message().c_str());
      return 1;
    }
    if (r->segments.size() != kSegments) {
      std::fprintf(stderr, "read %zu segments\n", r->segments.size());
      return 1;
    }
    records = g_live.load() - before;
    working = g_peak.load() - before - records;
    seconds.push_back(s);
  }
  // The plain parse of the same text into a tree, fastest of the same rounds.
  double bare = 0;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    nlohmann::ordered_json tree = nlohmann::ordered_json::parse(text);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (tree["segments"].size() != kSegments) return 1;
    if (round == 0 || s < bare) bare = s;
  }
  long long tokens = 0;
  {
    const long long before = g_live.load();
    json::Cursor cursor = json::Cursor::for_text(text);
    tokens = g_live.load() - before;
  }
  const double first = seconds.front();
  seconds.erase(seconds.begin());
  std::sort(seconds.begin(), seconds.end());
  std::printf(
      "text %.2f MiB; first read %.1f ms, then fastest %.1f ms, median %.1f ms; working memory %.2f MiB (%.2fx the text), of which "
      "tokens %.2f MiB; records %.2f MiB\n",
      mib(static_cast<long long>(text.size())), first * 1e3, seconds.front() * 1e3, seconds[seconds.size() / 2] * 1e3,
      mib(working), static_cast<double>(working) / static_cast<double>(text.size()), mib(tokens), mib(records));
  std::printf("nlohmann::ordered_json::parse of the same text: fastest %.1f ms\n", bare * 1e3);
  bench::result(fmt::format("record reader: {} segments, {:.1f} MiB text", kSegments, mib(static_cast<long long>(text.size()))),
                fmt::format("{:.1f} ms (fastest)", seconds.front() * 1e3),
                fmt::format("{:.1f} ms (nlohmann tree)", bare * 1e3), bench::ratio_text(seconds.front(), bare),
                fmt::format("{:.2f} MiB working ({:.2f}x text)", mib(working),
                            static_cast<double>(working) / static_cast<double>(text.size())));
  return 0;
}
