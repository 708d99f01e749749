// Cost of one backend command run through proc::Proc against the bare
// posix_spawnp + waitpid it is built on, for a command that does nothing.
// The difference is the runner's own work: three pipes, two reader threads,
// the joins and the log lines.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>
#include <sys/wait.h>

#include <csignal>
#include <memory>

#include "proc/proc.h"

extern char** environ;

namespace {

// Every line is dropped; `level` decides whether lines are formatted at all.
void UseNullLog(spdlog::level::level_enum level) {
  auto logger = std::make_shared<spdlog::logger>("bench", std::make_shared<spdlog::sinks::null_sink_mt>());
  logger->set_level(level);
  spdlog::set_default_logger(logger);
}

void BM_BareSpawnTrue(benchmark::State& state) {
  char* argv[] = {const_cast<char*>("true"), nullptr};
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
  for (auto _ : state) {
    proc::Proc p = proc::Proc::New("true", {});
    if (!p.Wait().ok()) {
      state.SkipWithError("true failed");
      break;
    }
  }
}

// Logging switched off: the runner alone.
void BM_ProcTrueLogOff(benchmark::State& state) {
  UseNullLog(spdlog::level::off);
  RunTrue(state);
}
BENCHMARK(BM_ProcTrueLogOff)->UseRealTime();

// Info level on, lines formatted and dropped: what the server pays.
void BM_ProcTrueLogInfo(benchmark::State& state) {
  UseNullLog(spdlog::level::info);
  RunTrue(state);
}
BENCHMARK(BM_ProcTrueLogInfo)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);  // as the server does
  UseNullLog(spdlog::level::off);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
