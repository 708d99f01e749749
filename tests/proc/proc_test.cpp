#include "platform/log.h"
#include "platform/run_observer.h"
#include "proc/proc.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testsupport::LogCapture;
using testsupport::TempDir;
using Lines = std::vector<std::string>;

// Lowers the soft limit on descriptor numbers while it lives.
class FdLimit {
 public:
  explicit FdLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    rlimit lowered = old_;
    lowered.rlim_cur = soft;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~FdLimit() { ::setrlimit(RLIMIT_NOFILE, &old_); }

 private:
  rlimit old_{};
};

std::vector<int> OpenFds() {
  std::vector<int> fds;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    fds.push_back(std::stoi(entry.path().filename().string()));
  }
  std::sort(fds.begin(), fds.end());
  return fds;
}

// Sizes of the pieces a run logged, in order, for one command and stream.
std::vector<size_t> PieceSizes(const LogCapture& log, const std::string& command, const std::string& stream) {
  const std::string prefix = "Proc: " + command + " " + stream + ": line chunk: ";
  std::vector<size_t> sizes;
  for (const auto& line : log.Lines()) {
    if (line.level == "info" && line.text.starts_with(prefix)) sizes.push_back(line.text.size() - prefix.size());
  }
  return sizes;
}

size_t CountLevel(const LogCapture& log, const std::string& level) {
  size_t n = 0;
  for (const auto& line : log.Lines()) n += line.level == level;
  return n;
}

size_t CountHolding(const LogCapture& log, const std::string& fragment) {
  size_t n = 0;
  for (const auto& line : log.Lines()) n += line.text.find(fragment) != std::string::npos;
  return n;
}

// Whether this process has no child left, running or zombie.
bool NoChildLeft() { return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

TEST(RunTest, SilentSuccessLogsTheStartAndCollectsNothing) {
  LogCapture log;
  const proc::Result r = proc::Run("true", {"a", "b c"});
  EXPECT_TRUE(r.Outcome.ok());
  EXPECT_TRUE(r.Failure.ok());
  EXPECT_THAT(r.StdoutLines, IsEmpty());
  EXPECT_THAT(r.StderrLines, IsEmpty());
  EXPECT_TRUE(log.Contains("info", "Proc: true [a b c]"));
  EXPECT_TRUE(log.Contains("info", "Proc: true stdout: line chunk: "));
  EXPECT_TRUE(log.Contains("info", "Proc: true stderr: line chunk: "));
  EXPECT_EQ(CountLevel(log, "error"), 0u);
  EXPECT_TRUE(NoChildLeft());
}

TEST(RunTest, ArgumentsReachTheProgramVerbatimWithoutAShell) {
  const proc::Result r = proc::Run("printf", {"%s\\n", "-n", "$HOME", "; echo x", "*", ""});
  ASSERT_TRUE(r.Outcome.ok());
  EXPECT_THAT(r.StdoutLines, ElementsAre("-n", "$HOME", "; echo x", "*", ""));
}

// How output is cut into lines and read pieces (4096-byte buffer).
struct OutputCase {
  std::string name;
  std::string output;
  Lines lines;
  std::vector<size_t> pieces;  // logged piece sizes, ending with the empty read at the end
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

std::string Bytes(size_t n, char c = 'a') { return std::string(n, c); }

std::vector<OutputCase> OutputCases() {
  return {
      {"Nothing", "", {}, {0}},
      {"TwoLines", "one\ntwo\n", {"one", "two"}, {3, 3, 0}},
      {"CrLfLines", "one\r\ntwo\r\n", {"one", "two"}, {3, 3, 0}},
      {"EmptyLines", "\n\n", {"", ""}, {0, 0, 0}},
      {"ShortLastLineWithoutLineFeed", "a\nlast", {"a", "last"}, {1, 4, 0}},
      {"LastLineOf4096WithoutLineFeed", Bytes(4096), {Bytes(4096)}, {4096, 0}},
      {"LastLineOf8192WithoutLineFeed", Bytes(8192), {Bytes(8192)}, {4096, 4096, 0}},
      {"LineOf9000", Bytes(9000) + "\n", {Bytes(9000)}, {4096, 4096, 808, 0}},
      {"CrLfAcrossTheBufferEnd", Bytes(4095) + "\r\nb\n", {Bytes(4095), "b"}, {4095, 0, 1, 0}},
      // Kept in the lines; the log shows them escaped ("\r", "\x00").
      {"LoneCarriageReturnsKept", "x\ry\nz\r", {"x\ry", "z\r"}, {4, 3, 0}},
      {"NulBytesKept", std::string("a\0b\n", 4), {std::string("a\0b", 3)}, {6, 0}},
      {"ManyLinesOverManyReads", [] {
         std::string s;
         for (int i = 0; i < 30000; ++i) s += "line " + std::to_string(i) + "\n";
         return s;
       }(),
       [] {
         Lines l;
         for (int i = 0; i < 30000; ++i) l.push_back("line " + std::to_string(i));
         return l;
       }(),
       [] {
         std::vector<size_t> p;
         for (int i = 0; i < 30000; ++i) p.push_back(5 + std::to_string(i).size());
         p.push_back(0);
         return p;
       }()},
  };
}

class RunOutputTest : public ::testing::TestWithParam<OutputCase> {
 protected:
  TempDir dir_;
};

TEST_P(RunOutputTest, StandardOutput) {
  const std::string file = dir_.Write("output", GetParam().output);
  LogCapture log;
  const proc::Result r = proc::Run("cat", {file});
  ASSERT_TRUE(r.Outcome.ok());
  EXPECT_EQ(r.StdoutLines, GetParam().lines);
  EXPECT_THAT(r.StderrLines, IsEmpty());
  EXPECT_EQ(PieceSizes(log, "cat", "stdout"), GetParam().pieces);
  EXPECT_EQ(PieceSizes(log, "cat", "stderr"), std::vector<size_t>{0});
}

TEST_P(RunOutputTest, StandardErrorLoggedLineByLine) {
  const std::string file = dir_.Write("output", GetParam().output);
  LogCapture log;
  const proc::Result r = proc::Run("sh", {"-c", "cat \"$1\" >&2", "sh", file});
  ASSERT_TRUE(r.Outcome.ok());
  EXPECT_TRUE(r.Failure.ok());
  EXPECT_THAT(r.StdoutLines, IsEmpty());
  EXPECT_EQ(r.StderrLines, GetParam().lines);
  EXPECT_EQ(PieceSizes(log, "sh", "stderr"), GetParam().pieces);
  Lines logged;
  for (const auto& line : log.Lines()) {
    if (line.level == "error") logged.push_back(line.text);
  }
  Lines expected;
  for (const std::string& line : GetParam().lines) {
    expected.push_back("Proc: sh: stderr: " + platform::log::Escape(line));
  }
  EXPECT_EQ(logged, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, RunOutputTest, ::testing::ValuesIn(OutputCases()),
                         [](const auto& info) { return info.param.name; });

// How a run ends: its outcome, the failure handed on, and the one log line
// that tells of it.
struct EndCase {
  std::string name;
  std::string script;
  std::string outcome;  // "" for success
  std::string failure;  // "" for success
  Lines stdout_lines;
  Lines stderr_lines;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class RunEndTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(RunEndTest, OutcomeFailureAndOneLogLine) {
  const EndCase& c = GetParam();
  LogCapture log;
  const proc::Result r = proc::Run("sh", {"-c", c.script});
  EXPECT_EQ(r.Outcome.ok(), c.outcome.empty());
  EXPECT_EQ(r.Outcome.message(), c.outcome);
  EXPECT_EQ(r.Failure.ok(), c.failure.empty());
  EXPECT_EQ(r.Failure.message(), c.failure);
  EXPECT_EQ(r.StdoutLines, c.stdout_lines);
  EXPECT_EQ(r.StderrLines, c.stderr_lines);
  for (const std::string& line : c.stderr_lines) EXPECT_TRUE(log.Contains("error", "Proc: sh: stderr: " + line));
  if (c.outcome.empty()) {
    EXPECT_EQ(CountHolding(log, "failed"), 0u);
  } else {
    EXPECT_TRUE(log.Contains("error", "Proc: sh failed: " + c.outcome));
    EXPECT_EQ(CountHolding(log, c.outcome), 1u);  // logged once
  }
  EXPECT_EQ(CountLevel(log, "error"), c.stderr_lines.size() + (c.outcome.empty() ? 0 : 1));
  EXPECT_TRUE(NoChildLeft());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunEndTest,
    ::testing::Values(
        EndCase{"ExitWithTwoStderrLinesNamesTheFirst", "echo out; echo first >&2; echo second >&2; exit 3",
                "exit status 3", "sh failed: exit status 3: first", {"out"}, {"first", "second"}},
        EndCase{"ExitWithoutStderrEndsAfterTheStatus", "exit 1", "exit status 1", "sh failed: exit status 1", {}, {}},
        EndCase{"StderrWithExitZeroIsNoFailure", "echo warning >&2; echo result", "", "", {"result"}, {"warning"}},
        EndCase{"DeathBySignalIsDescribed", "echo partial; kill -TERM $$", "signal: Terminated",
                "sh failed: signal: Terminated", {"partial"}, {}},
        EndCase{"KilledWithStderr", "echo dying >&2; kill -KILL $$", "signal: Killed",
                "sh failed: signal: Killed: dying", {}, {"dying"}}),
    [](const auto& info) { return info.param.name; });

// What the calling thread's observer heard of each run.
class RecordingObserver : public platform::RunObserver {
 public:
  struct Heard {
    std::string command;
    bool ok;
    std::string answer;
  };
  void CommandRan(std::string_view command, double, bool ok, std::string_view answer) override {
    heard.push_back({std::string(command), ok, std::string(answer)});
  }
  std::vector<Heard> heard;
};

// Exit statuses the caller names are answers: logged at info and heard as
// answers, not failures; Outcome and Failure still tell the status. Every
// other end stays a failure.
TEST(RunTest, NamedExitStatusesAreAnswersNotFailures) {
  static constexpr proc::Answer kAnswers[] = {{1, "not_found"}, {3, "taken"}};
  struct Case {
    std::string command;
    std::string script;
    int exit_status;
    bool answered;
    std::string logged;  // the one line that tells how it ended; "" for none
    std::string level;
    bool ok;  // as the observer hears it
    std::string answer;
  } cases[] = {
      {"sh", "exit 0", 0, false, "", "", true, ""},
      {"sh", "exit 1", 1, true, "Proc: sh answered not_found: exit status 1", "info", true, "not_found"},
      {"sh", "exit 3", 3, true, "Proc: sh answered taken: exit status 3", "info", true, "taken"},
      {"sh", "exit 2", 2, false, "Proc: sh failed: exit status 2", "error", false, ""},
      {"sh", "kill -KILL $$", -1, false, "Proc: sh failed: signal: Killed", "error", false, ""},
      {"mailweb-no-such-command", "", -1, false,
       "Proc: mailweb-no-such-command Start failed: exec: \"mailweb-no-such-command\": No such file or directory",
       "error", false, ""},
  };
  for (const Case& c : cases) {
    LogCapture log;
    RecordingObserver observer;
    proc::Result r;
    {
      platform::ScopedRunObserver scope(&observer);
      r = proc::Run(c.command, {"-c", c.script}, {}, kAnswers);
    }
    EXPECT_EQ(r.ExitStatus, c.exit_status) << c.script;
    EXPECT_EQ(r.Answered, c.answered) << c.script;
    EXPECT_EQ(r.Outcome.ok(), c.exit_status == 0) << c.script;
    if (c.answered) {
      EXPECT_EQ(r.Failure.message(), "sh failed: exit status " + std::to_string(c.exit_status)) << c.script;
    }
    if (!c.logged.empty()) {
      EXPECT_TRUE(log.Contains(c.level, c.logged)) << c.script;
    }
    EXPECT_EQ(CountHolding(log, "failed"), c.ok ? 0u : 1u) << c.script;
    EXPECT_EQ(CountLevel(log, "error"), c.ok ? 0u : 1u) << c.script;
    ASSERT_EQ(observer.heard.size(), 1u) << c.script;
    EXPECT_EQ(observer.heard[0].command, c.command);
    EXPECT_EQ(observer.heard[0].ok, c.ok) << c.script;
    EXPECT_EQ(observer.heard[0].answer, c.answer) << c.script;
  }
  // Without answers, exit status 1 is a failure as before.
  LogCapture log;
  const proc::Result plain = proc::Run("sh", {"-c", "exit 1"});
  EXPECT_EQ(plain.ExitStatus, 1);
  EXPECT_FALSE(plain.Answered);
  EXPECT_TRUE(log.Contains("error", "Proc: sh failed: exit status 1"));
}

// Blocks a signal in the calling thread while it lives.
class BlockedSignal {
 public:
  explicit BlockedSignal(int signal) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~BlockedSignal() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

unsigned long long StatusMask(const Lines& status_lines, const std::string& key) {
  for (const std::string& line : status_lines) {
    if (line.starts_with(key + ":")) return std::stoull(line.substr(key.size() + 1), nullptr, 16);
  }
  ADD_FAILURE() << key << " not found";
  return ~0ull;
}

TEST(RunTest, ChildStartsWithSigpipeAtDefaultAndNothingBlocked) {
  BlockedSignal blocked(SIGUSR1);  // and the test program ignores SIGPIPE
  const proc::Result status = proc::Run("grep", {"-E", "^Sig(Blk|Ign):", "/proc/self/status"});
  ASSERT_TRUE(status.Outcome.ok());
  EXPECT_EQ(StatusMask(status.StdoutLines, "SigBlk"), 0u);
  EXPECT_EQ(StatusMask(status.StdoutLines, "SigIgn") & (1ull << (SIGPIPE - 1)), 0u);

  // With SIGPIPE ignored, yes would complain about the closed pipe.
  const proc::Result pipeline = proc::Run("sh", {"-c", "yes | head -n 1"});
  EXPECT_TRUE(pipeline.Outcome.ok());
  EXPECT_THAT(pipeline.StdoutLines, ElementsAre("y"));
  EXPECT_THAT(pipeline.StderrLines, IsEmpty());
}

// The runner writes without blocking; the command reads as commands expect.
TEST(RunTest, CommandsInputBlocks) {
  const proc::Result r = proc::Run("grep", {"^flags:", "/proc/self/fdinfo/0"}, std::string(100000, 'x'));
  ASSERT_TRUE(r.Outcome.ok());
  ASSERT_EQ(r.StdoutLines.size(), 1u);
  const unsigned long flags = std::stoul(r.StdoutLines[0].substr(6), nullptr, 8);
  EXPECT_EQ(flags & O_NONBLOCK, 0u) << r.StdoutLines[0];
}

struct StartFailureCase {
  std::string name;
  std::string command;
  std::string failure;
};

void PrintTo(const StartFailureCase& c, std::ostream* os) { *os << c.name; }

class RunStartFailureTest : public ::testing::TestWithParam<StartFailureCase> {};

TEST_P(RunStartFailureTest, IsTheOutcomeAndLoggedOnce) {
  TempDir dir;
  dir.Write("mailweb-not-executable", "#!/bin/sh\nexit 0\n");  // no execute bit
  testsupport::PathPrepend path(dir.path());
  const StartFailureCase& c = GetParam();

  LogCapture log;
  const proc::Result r = proc::Run(c.command, {"x"}, "input\n");
  EXPECT_FALSE(r.Outcome.ok());
  EXPECT_EQ(r.Outcome.message(), c.failure);
  EXPECT_EQ(r.Failure.message(), c.command + " failed: " + c.failure);
  EXPECT_THAT(r.StdoutLines, IsEmpty());
  EXPECT_THAT(r.StderrLines, IsEmpty());
  EXPECT_TRUE(log.Contains("error", "Proc: " + c.command + " Start failed: " + c.failure));
  EXPECT_EQ(CountLevel(log, "error"), 1u);
  EXPECT_EQ(CountHolding(log, "line chunk"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunStartFailureTest,
    ::testing::Values(StartFailureCase{"NotOnPath", "mailweb-no-such-command",
                                       "exec: \"mailweb-no-such-command\": No such file or directory"},
                      StartFailureCase{"NotExecutable", "mailweb-not-executable",
                                       "exec: \"mailweb-not-executable\": Permission denied"}),
    [](const auto& info) { return info.param.name; });

TEST(RunTest, InputReachesTheCommandByteForByte) {
  Lines sent = {std::string("nul\0byte", 8), "tab\there", "日本語", "", "-x"};
  for (int i = 0; i < 200000; ++i) sent.push_back("line " + std::to_string(i));
  std::string input;
  for (const std::string& line : sent) input += line + "\n";

  const proc::Result r = proc::Run("cat", {}, input);
  ASSERT_TRUE(r.Outcome.ok());
  EXPECT_EQ(r.StdoutLines, sent);
}

// Commands that write much more than a pipe holds before they read any
// input: the run reads while it writes, so neither side waits for the other.
TEST(RunTest, MuchOutputBeforeReadingInputDoesNotBlock) {
  const std::string input(1 << 20, 'i');
  for (const std::string stream : {"", ">&2"}) {
    const proc::Result r = proc::Run("sh", {"-c", "yes | head -n 200000 " + stream + "; wc -c"}, input);
    ASSERT_TRUE(r.Outcome.ok()) << stream;
    const Lines& flood = stream.empty() ? r.StdoutLines : r.StderrLines;
    ASSERT_EQ(flood.size(), stream.empty() ? 200001u : 200000u) << stream;
    EXPECT_EQ(std::count(flood.begin(), flood.begin() + 200000, "y"), 200000) << stream;
    EXPECT_EQ(r.StdoutLines.back(), std::to_string(input.size())) << stream;
  }
}

TEST(RunTest, InputToACommandThatStopsReadingIsDroppedQuietly) {
  LogCapture log;
  // Reads a few bytes, then exits while the runner still writes.
  const proc::Result r = proc::Run("sh", {"-c", "head -c 10; exit 4"}, std::string(16 << 20, 'a'));
  EXPECT_EQ(r.Outcome.message(), "exit status 4");
  EXPECT_THAT(r.StdoutLines, ElementsAre(Bytes(10)));
  EXPECT_FALSE(log.AnyHolds("Broken pipe"));
  EXPECT_TRUE(NoChildLeft());
}

TEST(RunTest, InputIsClosedForACommandThatReadsToTheEnd) {
  // Without input the command sees the end at once; with input, after it.
  EXPECT_THAT(proc::Run("wc", {"-c"}).StdoutLines, ElementsAre("0"));
  EXPECT_THAT(proc::Run("wc", {"-c"}, "abc").StdoutLines, ElementsAre("3"));
}

TEST(RunTest, RunsOnTheCallingThreadAlone) {
  const auto tasks = [] {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++n;
    return n;
  };
  const size_t before = tasks();
  // The child counts the threads of the test program while the run is on.
  const proc::Result r = proc::Run("sh", {"-c", "ls /proc/$PPID/task | wc -l"});
  ASSERT_TRUE(r.Outcome.ok());
  EXPECT_THAT(r.StdoutLines, ElementsAre(std::to_string(before)));
}

TEST(RunTest, ChildrenGetOnlyTheStandardDescriptorsEvenDuringOtherRuns) {
  TempDir dir;
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<int> before = OpenFds();

  // The first run lists its own descriptors, then holds its pipes open until
  // the test writes to the fifo.
  proc::Result first;
  std::thread running([&] { first = proc::Run("sh", {"-c", "ls /proc/$$/fd; exec cat \"$1\"", "sh", fifo}); });
  {
    // Opens once the first run's cat has; close-on-exec like the runner's own.
    const int release = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(release, 0);
    // The running run's pipe ends are close-on-exec, for children started by
    // other means too.
    for (const int fd : OpenFds()) {
      if (std::find(before.begin(), before.end(), fd) != before.end()) continue;
      const int flags = ::fcntl(fd, F_GETFD);
      EXPECT_TRUE(flags == -1 || (flags & FD_CLOEXEC) != 0) << fd;  // -1: the listing's own
    }
    const proc::Result second = proc::Run("sh", {"-c", "ls /proc/$$/fd"});
    EXPECT_TRUE(second.Outcome.ok());
    EXPECT_THAT(second.StdoutLines, ElementsAre("0", "1", "2"));
    EXPECT_EQ(::write(release, "done\n", 5), 5);
    ::close(release);
  }
  running.join();
  EXPECT_TRUE(first.Outcome.ok());
  EXPECT_THAT(first.StdoutLines, ElementsAre("0", "1", "2", "done"));
}

// The lowest descriptor numbers not in use, in order.
std::vector<int> FreeFds(size_t count) {
  std::vector<int> free;
  for (int fd = 0; free.size() < count; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) free.push_back(fd);
  }
  return free;
}

TEST(RunTest, ShortageOfDescriptorsIsAStartFailure) {
  proc::Run("true", {});  // warm up anything opened once
  const std::vector<int> before = OpenFds();
  const std::vector<int> free = FreeFds(9);
  LogCapture log;
  // A limit of free[n] leaves exactly n descriptors to be had. The three
  // pipes need six (more if a pipe end lands on a closed 0, 1 or 2 and must be
  // moved up), so small limits fail and larger ones succeed.
  std::vector<bool> started;
  for (const int limit : free) {
    FdLimit lowered(limit);
    const proc::Result r = proc::Run("true", {}, "x");
    EXPECT_TRUE(r.Outcome.ok() || r.Outcome.message().starts_with("pipe: ")) << r.Outcome.message();
    started.push_back(r.Outcome.ok());
  }
  EXPECT_TRUE(std::is_sorted(started.begin(), started.end()));
  EXPECT_EQ(std::count(started.begin(), started.begin() + 6, true), 0);
  EXPECT_TRUE(started.back());
  EXPECT_TRUE(log.Contains("error", "Proc: true Start failed: pipe: Too many open files"));
  EXPECT_EQ(OpenFds(), before);
  EXPECT_TRUE(NoChildLeft());
}

// When the output can no longer be read, the run fails even though the
// command itself ends with status 0: what was collected may be cut short.
// poll refuses to watch more descriptors than the limit allows, so a limit
// of 0 set while the run is on makes its next poll fail.
TEST(RunTest, OutputThatCannotBeReadWholeFailsTheRun) {
#if defined(__SANITIZE_ADDRESS__)
  // With no descriptor to be had, the sanitizers' own runtime fails first.
  GTEST_SKIP() << "needs a descriptor limit of 0, which the sanitizer runtime cannot live with";
#endif
  TempDir dir;
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  LogCapture log;
  proc::Result r;
  // The command ignores SIGPIPE and ends with 0 whether or not the runner
  // still reads when it writes its last line.
  std::thread running([&] {
    r = proc::Run("sh", {"-c", "trap '' PIPE; echo before; read x < \"$1\"; echo after || :", "sh", fifo});
  });
  {
    std::ofstream go(fifo);  // opens once the command waits on the fifo
    FdLimit none(0);
    go << "x" << std::endl;
    running.join();
  }
  EXPECT_EQ(r.Outcome.message(), "poll: Invalid argument");
  EXPECT_EQ(r.Failure.message(), "sh failed: poll: Invalid argument");
  EXPECT_TRUE(log.Contains("error", "Proc: sh failed: poll: Invalid argument"));
  EXPECT_TRUE(log.Contains("error", "Proc: sh stdout: Invalid argument"));
  EXPECT_TRUE(NoChildLeft());
}

TEST(RunTest, RunsLeaveNoDescriptorsAndNoChildrenBehind) {
  proc::Run("true", {});
  const std::vector<int> before = OpenFds();
  for (int i = 0; i < 20; ++i) {
    proc::Run("mailweb-no-such-command", {}, "in\n");
    proc::Run("sh", {"-c", "echo x; echo y >&2; exit 2"});
    proc::Run("sh", {"-c", "kill -KILL $$"}, "in\n");
    proc::Run("cat", {}, "z\n");
  }
  EXPECT_EQ(OpenFds(), before);
  EXPECT_TRUE(NoChildLeft());
}

}  // namespace
