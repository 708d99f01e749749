// Cost of one backend command run through proc::Run against the bare
// posix_spawnp + waitpid it is built on, for a command that does nothing.
// The difference is the runner's own work: three pipes, the poll loop, the
// line cutting and the log lines.
//
//   build/bench/proc_bench            # rounds interleaved, ratios at the end
//   chrt -f 10 build/bench/proc_bench # on a busy machine: ahead of the others
//
// On a machine busy with other work, wall times measure the scheduler more
// than the runner (a process with more threads gets more of the machine);
// a real-time priority for the few seconds of the run removes that.
//
// Besides wall time per run, each benchmark reports `cpu_us`: the CPU time of
// this process and its children per run, which a loaded machine disturbs
// less than wall time. At the end the ratios of each runner benchmark to the
// bare spawn are printed (means over the repetitions; the target is 1.1).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "proc/proc.h"

extern char** environ;

namespace {

// Every line is dropped; `level` decides whether lines are formatted at all.
void UseNullLog(spdlog::level::level_enum level) {
  auto logger = std::make_shared<spdlog::logger>("bench", std::make_shared<spdlog::sinks::null_sink_mt>());
  logger->set_level(level);
  spdlog::set_default_logger(logger);
}

// CPU seconds of this process and its waited-for children so far.
double CpuSeconds() {
  double total = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage u{};
    ::getrusage(who, &u);
    total += u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  }
  return total;
}

// Measures the loop's CPU time (parent and children) as counter cpu_us.
class CpuCounter {
 public:
  explicit CpuCounter(benchmark::State& state) : state_(state), start_(CpuSeconds()) {}
  ~CpuCounter() {
    state_.counters["cpu_us"] =
        benchmark::Counter((CpuSeconds() - start_) * 1e6, benchmark::Counter::kAvgIterations);
  }

 private:
  benchmark::State& state_;
  double start_;
};

void BM_BareSpawnTrue(benchmark::State& state) {
  char* argv[] = {const_cast<char*>("true"), nullptr};
  CpuCounter cpu(state);
  for (auto _ : state) {
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "true", nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("posix_spawnp failed");
      break;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    benchmark::DoNotOptimize(status);
  }
}
BENCHMARK(BM_BareSpawnTrue)->UseRealTime();

void RunTrue(benchmark::State& state) {
  const std::vector<std::string> no_args;
  CpuCounter cpu(state);
  for (auto _ : state) {
    if (!proc::Run("true", no_args).Outcome.ok()) {
      state.SkipWithError("true failed");
      break;
    }
  }
}

// Logging switched off: the runner alone.
void BM_RunTrueLogOff(benchmark::State& state) {
  UseNullLog(spdlog::level::off);
  RunTrue(state);
}
BENCHMARK(BM_RunTrueLogOff)->UseRealTime();

// Info level on, lines formatted and dropped: what the server pays.
void BM_RunTrueLogInfo(benchmark::State& state) {
  UseNullLog(spdlog::level::info);
  RunTrue(state);
}
BENCHMARK(BM_RunTrueLogInfo)->UseRealTime();

// Remembers the wall time of every repetition and prints, after the usual
// table, each benchmark's mean against the bare spawn's.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(::isatty(1) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      Mean& m = means_[run.run_name.function_name];
      m.sum += run.GetAdjustedRealTime();
      m.cpu += run.counters.count("cpu_us") ? static_cast<double>(run.counters.at("cpu_us")) : 0;
      ++m.n;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto bare = means_.find("BM_BareSpawnTrue");
    if (bare == means_.end() || bare->second.n == 0) return;
    const double bare_time = bare->second.sum / bare->second.n;
    const double bare_cpu = bare->second.cpu / bare->second.n;
    std::printf("\nagainst BM_BareSpawnTrue (mean wall %.1f us, cpu %.1f us per run):\n", bare_time / 1e3, bare_cpu);
    for (const auto& [name, m] : means_) {
      if (name == bare->first || m.n == 0) continue;
      std::printf("  %-20s wall %.3f x   cpu %.3f x\n", name.c_str(), (m.sum / m.n) / bare_time,
                  bare_cpu > 0 ? (m.cpu / m.n) / bare_cpu : 0.0);
    }
  }

 private:
  struct Mean {
    double sum = 0;  // wall time, ns
    double cpu = 0;  // cpu_us
    int n = 0;
  };
  std::map<std::string, Mean> means_;
};

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);  // as the server does
  UseNullLog(spdlog::level::off);
  // Rounds of the three alternate, so a change in the machine's load falls
  // on all of them alike; flags given on the command line come later and win.
  std::vector<char*> args(argv, argv + argc);
  char repetitions[] = "--benchmark_repetitions=8";
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  char min_time[] = "--benchmark_min_time=0.5";
  args.insert(args.begin() + 1, {repetitions, interleave, min_time});
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
