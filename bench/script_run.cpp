// The script runner's own cost: a Python script that prints a million lines
// (half of them progress lines) on both streams, run by the runner (every
// line read, judged and formatted as a log line, not printed), against the
// same script with its output sent to /dev/null from a shell. Also the
// worker's peak memory at a tenth of the lines and at all of them, and the
// time from the spawn to the first logged line.
//
//   cmake --build build --target bench_script_run && build/bench/bench_script_run [python3 path]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "bench_db.h"
#include "core/log.h"
#include "core/processor/python_executor.h"

using namespace orvantis;
using bench::seconds_since;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 3;

// LINES lines in all: a quarter on each stream are progress lines.
constexpr const char* kScript = R"(import os, sys
n = int(os.environ.get("BENCH_LINES", "1000000")) // 4
out = open(1, "w", buffering=1 << 16, closefd=False)
err = open(2, "w", buffering=1 << 16, closefd=False)
for i in range(n):
    out.write(f"B_progress {i} of the output stream\n")
    out.write(f"plain line {i} that nobody logs\n")
    err.write(f"B_progress {i} of the error stream\n")
    err.write(f"warning {i} logged as a warning\n")
out.flush()
err.flush()
)";

struct Counting {
  std::mutex mu;
  long lines = 0;
  Clock::time_point spawned{}, first{};
};

double run_in_shell(const std::string& python, const std::filesystem::path& script, long lines) {
  const std::string cmd = fmt::format("BENCH_LINES={} '{}' '{}' >/dev/null 2>&1", lines, python, script.string());
  auto start = Clock::now();
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "the script failed from the shell\n");
    std::exit(1);
  }
  return seconds_since(start);
}

double run_in_runner(const processor::PythonExecutor& executor, const std::string& script, long lines,
                     Counting&) {
  ::setenv("BENCH_LINES", std::to_string(lines).c_str(), 1);
  auto start = Clock::now();
  bench::check(executor.run_with_output_idx(script, {}, "B", std::nullopt, std::nullopt, std::nullopt), "run");
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string python = argc > 1 ? argv[1] : "/usr/bin/python3";
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("bench_script_run_{}", getpid());
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "lines.py") << kScript;
  std::ofstream(dir / "first.sh") << "echo B_first\n";
  processor::PythonExecutor executor(python, dir, {});
  processor::PythonExecutor shell("/bin/sh", dir, {});

  Counting counting;
  log::set_sink_for_testing([&counting](log::Stream, std::string_view line) {
    std::lock_guard lock(counting.mu);
    if (line.find("] Full command: ") != std::string_view::npos) {
      counting.spawned = Clock::now();
      counting.first = {};
    } else if (line.find("[B] B_") != std::string_view::npos || line.find("[B stderr]") != std::string_view::npos) {
      if (counting.first == Clock::time_point{}) counting.first = Clock::now();
      ++counting.lines;
    }
  });
  auto first_line_ms = [&] {
    std::lock_guard lock(counting.mu);
    return std::chrono::duration<double, std::milli>(counting.first - counting.spawned).count();
  };

  // Memory: the peak while a run of a tenth of the lines, then of all of them, is going on.
  std::vector<long> peaks;
  for (long lines : {100000L, 1000000L}) {
    bench::reset_peak_rss();
    const long before = bench::proc_status_kib("VmRSS:");
    counting.lines = 0;
    run_in_runner(executor, "lines.py", lines, counting);
    peaks.push_back(bench::proc_status_kib("VmHWM:") - before);
    if (counting.lines != lines * 3 / 4) {
      std::fprintf(stderr, "logged %ld lines, expected %ld\n", counting.lines, lines * 3 / 4);
      return 1;
    }
  }

  std::vector<double> bare, runner, first_py, first_sh;
  for (int i = 0; i < kRounds; ++i) {
    bare.push_back(run_in_shell(python, dir / "lines.py", 1000000));
    runner.push_back(run_in_runner(executor, "lines.py", 1000000, counting));
    first_py.push_back(first_line_ms());
    run_in_runner(shell, "first.sh", 1, counting);
    first_sh.push_back(first_line_ms());
  }
  log::set_sink_for_testing({});
  std::filesystem::remove_all(dir);

  const double b = bench::median(bare), r = bench::median(runner);
  std::printf("1,000,000 lines (750,000 logged), median of %d:\n", kRounds);
  std::printf("  shell to /dev/null   %7.3f s\n", b);
  std::printf("  runner               %7.3f s   ratio %.2f\n", r, r / b);
  std::printf("  peak memory growth   %ld KiB at 100,000 lines, %ld KiB at 1,000,000 lines\n", peaks[0], peaks[1]);
  std::printf("  spawn to first line  %.1f ms (Python script), %.1f ms (/bin/sh echo)\n", bench::median(first_py),
              bench::median(first_sh));
  bench::result("script runner (1,000,000 lines)", fmt::format("{:.3f} s", r), fmt::format("{:.3f} s (shell)", b),
                bench::ratio_text(r, b), fmt::format("{} KiB peak growth at 1,000,000 lines", peaks[1]));
  return 0;
}
