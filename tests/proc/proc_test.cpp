#include "proc/proc.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "support/log_capture.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testsupport::LogCapture;
using Lines = std::vector<std::string>;

// A private directory for files and fake commands, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "proc_test.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }

  std::string Write(const std::string& name, const std::string& content,
                    fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) const {
    const fs::path file = path_ / name;
    std::ofstream(file, std::ios::binary) << content;
    fs::permissions(file, perms);
    return file.string();
  }

 private:
  fs::path path_;
};

std::string ReadFile(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Puts a directory in front of PATH while it lives.
class PathPrefix {
 public:
  explicit PathPrefix(const fs::path& dir) : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    ::setenv("PATH", (dir.string() + ":" + old_).c_str(), 1);
  }
  ~PathPrefix() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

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
  return fds;
}

// Sizes of the pieces a reader logged, in order, for one command and stream.
std::vector<size_t> PieceSizes(const LogCapture& log, const std::string& command,
                               const std::string& stream) {
  const std::string prefix = "Proc: " + command + " " + stream + ": line chunk: ";
  std::vector<size_t> sizes;
  for (const auto& line : log.Lines()) {
    if (line.level == "info" && line.text.starts_with(prefix)) {
      sizes.push_back(line.text.size() - prefix.size());
    }
  }
  return sizes;
}

size_t CountLevel(const LogCapture& log, const std::string& level) {
  size_t n = 0;
  for (const auto& line : log.Lines()) n += line.level == level;
  return n;
}

// Whether our child `pid` has been waited for: it is neither running nor a
// zombie, so waitpid no longer knows it.
bool Reaped(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD; }

TEST(ProcTest, SilentSuccessLogsTheStartAndCollectsNothing) {
  LogCapture log;
  proc::Proc p = proc::Proc::New("true", {"a", "b c"});
  EXPECT_TRUE(p.Wait().ok());
  EXPECT_THAT(p.StdoutLines(), IsEmpty());
  EXPECT_THAT(p.StderrLines(), IsEmpty());
  EXPECT_EQ(p.command(), "true");
  EXPECT_TRUE(log.Contains("info", "Proc: true [a b c]"));
  EXPECT_TRUE(log.Contains("info", "Proc: true stdout: line chunk: "));
  EXPECT_TRUE(log.Contains("info", "Proc: true stderr: line chunk: "));
  EXPECT_EQ(CountLevel(log, "error"), 0u);
}

TEST(ProcTest, ArgumentsReachTheProgramVerbatimWithoutAShell) {
  proc::Proc p = proc::Proc::New("printf", {"%s\\n", "-n", "$HOME", "; echo x", "*", ""});
  ASSERT_TRUE(p.Wait().ok());
  EXPECT_THAT(p.StdoutLines(), ElementsAre("-n", "$HOME", "; echo x", "*", ""));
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
      {"LoneCarriageReturnsKept", "x\ry\nz\r", {"x\ry", "z\r"}, {3, 2, 0}},
      {"NulBytesKept", std::string("a\0b\n", 4), {std::string("a\0b", 3)}, {3, 0}},
  };
}

class ProcOutputTest : public ::testing::TestWithParam<OutputCase> {
 protected:
  TempDir dir_;
};

TEST_P(ProcOutputTest, StandardOutput) {
  const std::string file = dir_.Write("output", GetParam().output);
  LogCapture log;
  proc::Proc p = proc::Proc::New("cat", {file});
  ASSERT_TRUE(p.Wait().ok());
  EXPECT_EQ(p.StdoutLines(), GetParam().lines);
  EXPECT_THAT(p.StderrLines(), IsEmpty());
  EXPECT_EQ(PieceSizes(log, "cat", "stdout"), GetParam().pieces);
  EXPECT_EQ(PieceSizes(log, "cat", "stderr"), std::vector<size_t>{0});
}

TEST_P(ProcOutputTest, StandardErrorLoggedLineByLine) {
  const std::string file = dir_.Write("output", GetParam().output);
  LogCapture log;
  proc::Proc p = proc::Proc::New("sh", {"-c", "cat \"$1\" >&2", "sh", file});
  ASSERT_TRUE(p.Wait().ok());
  EXPECT_THAT(p.StdoutLines(), IsEmpty());
  EXPECT_EQ(p.StderrLines(), GetParam().lines);
  EXPECT_EQ(PieceSizes(log, "sh", "stderr"), GetParam().pieces);
  for (const std::string& line : GetParam().lines) {
    EXPECT_TRUE(log.Contains("error", "Proc: sh: stderr: " + line));
  }
  EXPECT_EQ(CountLevel(log, "error"), GetParam().lines.size());
}

INSTANTIATE_TEST_SUITE_P(Cases, ProcOutputTest, ::testing::ValuesIn(OutputCases()),
                         [](const auto& info) { return info.param.name; });

TEST(ProcTest, NonZeroExitKeepsOutputAndErrorNamesTheFirstStderrLine) {
  LogCapture log;
  proc::Proc p =
      proc::Proc::New("sh", {"-c", "echo out; echo first >&2; echo second >&2; exit 3"});
  const platform::Status s = p.Wait();
  EXPECT_EQ(s.message(), "exit status 3");
  EXPECT_FALSE(s.ok());
  EXPECT_THAT(p.StdoutLines(), ElementsAre("out"));
  EXPECT_THAT(p.StderrLines(), ElementsAre("first", "second"));
  EXPECT_EQ(p.Error().message(), "sh failed: exit status 3: first");
  EXPECT_TRUE(log.Contains("error", "Proc: sh failed: exit status 3"));
  EXPECT_TRUE(log.Contains("error", "Proc: sh: stderr: first"));
  EXPECT_TRUE(log.Contains("error", "Proc: sh: stderr: second"));
}

TEST(ProcTest, FailureWithoutStderrEndsAfterTheStatus) {
  proc::Proc p = proc::Proc::New("sh", {"-c", "exit 1"});
  EXPECT_EQ(p.Wait().message(), "exit status 1");
  EXPECT_FALSE(p.Error().ok());
  EXPECT_EQ(p.Error().message(), "sh failed: exit status 1");
}

TEST(ProcTest, StderrWithExitZeroIsNoFailure) {
  LogCapture log;
  proc::Proc p = proc::Proc::New("sh", {"-c", "echo warning >&2; echo result"});
  EXPECT_TRUE(p.Wait().ok());
  EXPECT_THAT(p.StdoutLines(), ElementsAre("result"));
  EXPECT_THAT(p.StderrLines(), ElementsAre("warning"));
  EXPECT_TRUE(log.Contains("error", "Proc: sh: stderr: warning"));
  EXPECT_FALSE(log.AnyHolds("failed"));
}

TEST(ProcTest, DeathBySignalIsDescribed) {
  LogCapture log;
  proc::Proc p = proc::Proc::New("sh", {"-c", "kill -TERM $$"});
  EXPECT_EQ(p.Wait().message(), "signal: Terminated");
  EXPECT_EQ(p.Error().message(), "sh failed: signal: Terminated");
  EXPECT_TRUE(log.Contains("error", "Proc: sh failed: signal: Terminated"));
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

TEST(ProcTest, ChildStartsWithSigpipeAtDefaultAndNothingBlocked) {
  BlockedSignal blocked(SIGUSR1);  // and the test program ignores SIGPIPE
  proc::Proc status = proc::Proc::New("grep", {"-E", "^Sig(Blk|Ign):", "/proc/self/status"});
  ASSERT_TRUE(status.Wait().ok());
  EXPECT_EQ(StatusMask(status.StdoutLines(), "SigBlk"), 0u);
  EXPECT_EQ(StatusMask(status.StdoutLines(), "SigIgn") & (1ull << (SIGPIPE - 1)), 0u);

  // With SIGPIPE ignored, yes would complain about the closed pipe.
  proc::Proc pipeline = proc::Proc::New("sh", {"-c", "yes | head -n 1"});
  EXPECT_TRUE(pipeline.Wait().ok());
  EXPECT_THAT(pipeline.StdoutLines(), ElementsAre("y"));
  EXPECT_THAT(pipeline.StderrLines(), IsEmpty());
}

TEST(ProcTest, WaitTwiceGivesTheSameOutcome) {
  proc::Proc p = proc::Proc::New("sh", {"-c", "exit 5"});
  EXPECT_EQ(p.Wait().message(), "exit status 5");
  EXPECT_EQ(p.Wait().message(), "exit status 5");
}

struct StartFailureCase {
  std::string name;
  std::string command;
  std::string failure;
};

void PrintTo(const StartFailureCase& c, std::ostream* os) { *os << c.name; }

class ProcStartFailureTest : public ::testing::TestWithParam<StartFailureCase> {};

TEST_P(ProcStartFailureTest, IsStoredLoggedOnceAndReturnedByWait) {
  TempDir dir;
  dir.Write("mailweb-not-executable", "#!/bin/sh\nexit 0\n");  // no execute bit
  PathPrefix path(dir.path());
  const StartFailureCase& c = GetParam();

  LogCapture log;
  proc::Proc p = proc::Proc::New(c.command, {"x"});
  const auto [written, write_status] = p.WriteString("input\n");
  EXPECT_EQ(written, 0u);
  EXPECT_FALSE(write_status.ok());
  EXPECT_EQ(p.Wait().message(), c.failure);
  EXPECT_FALSE(p.Wait().ok());
  EXPECT_EQ(p.Error().message(), c.command + " failed: " + c.failure);
  EXPECT_THAT(p.StdoutLines(), IsEmpty());
  EXPECT_THAT(p.StderrLines(), IsEmpty());
  EXPECT_TRUE(log.Contains("error", "Proc: " + c.command + " Start failed: " + c.failure));
  EXPECT_EQ(CountLevel(log, "error"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProcStartFailureTest,
    ::testing::Values(
        StartFailureCase{"NotOnPath", "mailweb-no-such-command",
                         "exec: \"mailweb-no-such-command\": No such file or directory"},
        StartFailureCase{"NotExecutable", "mailweb-not-executable",
                         "exec: \"mailweb-not-executable\": Permission denied"}),
    [](const auto& info) { return info.param.name; });

TEST(ProcTest, InputReachesTheCommandByteForByte) {
  Lines sent = {std::string("nul\0byte", 8), "tab\there", "日本語", "", "-x"};
  for (int i = 0; i < 200000; ++i) sent.push_back("line " + std::to_string(i));

  proc::Proc p = proc::Proc::New("cat", {});
  size_t total = 0;
  for (const std::string& line : sent) {
    const auto [written, status] = p.WriteString(line + "\n");
    EXPECT_TRUE(status.ok());
    total += written;
  }
  ASSERT_TRUE(p.Wait().ok());
  size_t expected = 0;
  for (const std::string& line : sent) expected += line.size() + 1;
  EXPECT_EQ(total, expected);
  EXPECT_EQ(p.StdoutLines(), sent);
}

TEST(ProcTest, InputClosesOnceAndLaterWritesFail) {
  proc::Proc p = proc::Proc::New("cat", {});
  EXPECT_EQ(p.WriteString("a").first, 1u);
  EXPECT_TRUE(p.Close().ok());
  EXPECT_TRUE(p.Close().ok());
  const auto [written, status] = p.WriteString("b");
  EXPECT_EQ(written, 0u);
  EXPECT_FALSE(status.ok());
  EXPECT_TRUE(p.Wait().ok());
  EXPECT_THAT(p.StdoutLines(), ElementsAre("a"));
}

TEST(ProcTest, WritesToACommandThatStopsReadingFailQuietly) {
  LogCapture log;
  // Reads a few bytes, then exits while the caller still writes.
  proc::Proc p = proc::Proc::New("sh", {"-c", "head -c 10; exit 4"});
  const std::string chunk(1 << 20, 'a');
  size_t total = 0;
  platform::Status last;
  for (int i = 0; i < 16; ++i) {
    const auto [written, status] = p.WriteString(chunk);
    total += written;
    last = status;
  }
  EXPECT_LT(total, 16 * chunk.size());
  EXPECT_EQ(last.message(), "write: Broken pipe");
  EXPECT_EQ(p.Wait().message(), "exit status 4");
  EXPECT_THAT(p.StdoutLines(), ElementsAre(Bytes(10)));
  EXPECT_FALSE(log.AnyHolds("Broken pipe"));
}

TEST(ProcTest, DroppedRunsAreWaitedFor) {
  TempDir dir;
  const std::string pid_file = (dir.path() / "pid").string();
  const std::string out_file = (dir.path() / "out").string();
  const std::vector<std::string> record = {"-c", "echo $$ > \"$1\"; cat > \"$2\"", "sh",
                                           pid_file, out_file};
  {
    proc::Proc p = proc::Proc::New("sh", record);
    p.WriteString("kept\n");
    proc::Proc moved = std::move(p);
  }  // no Wait: the destructor closes the input, joins and reaps
  EXPECT_TRUE(Reaped(std::stoi(ReadFile(pid_file))));
  EXPECT_EQ(ReadFile(out_file), "kept\n");

  proc::Proc q = proc::Proc::New("sh", record);
  q.WriteString("again\n");
  q = proc::Proc::New("true", {});  // assigning over an unwaited run waits for it
  EXPECT_TRUE(Reaped(std::stoi(ReadFile(pid_file))));
  EXPECT_EQ(ReadFile(out_file), "again\n");
  EXPECT_TRUE(q.Wait().ok());
}

TEST(ProcTest, ChildrenGetOnlyTheStandardDescriptorsEvenDuringOtherRuns) {
  const std::vector<int> before = OpenFds();
  proc::Proc first = proc::Proc::New("cat", {});
  // The running run's pipe ends are close-on-exec, for children started by
  // other means too.
  for (const int fd : OpenFds()) {
    if (std::find(before.begin(), before.end(), fd) != before.end()) continue;
    const int flags = ::fcntl(fd, F_GETFD);
    EXPECT_TRUE(flags == -1 || (flags & FD_CLOEXEC) != 0) << fd;  // -1: the listing's own
  }
  proc::Proc second = proc::Proc::New("cat", {});
  // $$ is the shell itself, so ls lists the descriptors the shell was given.
  proc::Proc lister = proc::Proc::New("sh", {"-c", "ls /proc/$$/fd"});
  ASSERT_TRUE(lister.Wait().ok());
  ASSERT_THAT(lister.StdoutLines(), ElementsAre("0", "1", "2"));

  // Had `second` inherited the input pipe of `first`, this Wait would not end.
  first.WriteString("one\n");
  EXPECT_TRUE(first.Wait().ok());
  EXPECT_THAT(first.StdoutLines(), ElementsAre("one"));
  EXPECT_TRUE(second.Wait().ok());
}

// The lowest descriptor numbers not in use, in order.
std::vector<int> FreeFds(size_t count) {
  std::vector<int> free;
  for (int fd = 0; free.size() < count; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) free.push_back(fd);
  }
  return free;
}

TEST(ProcTest, ShortageOfDescriptorsIsAStartFailure) {
  proc::Proc::New("true", {}).Wait();  // warm up anything opened once
  const std::vector<int> before = OpenFds();
  const std::vector<int> free = FreeFds(9);
  LogCapture log;
  // A limit of free[n] leaves exactly n descriptors to be had. The three
  // pipes need six (more if a pipe end lands on a closed 0, 1 or 2 and must be
  // moved up), so small limits fail and larger ones succeed.
  std::vector<bool> started;
  for (const int limit : free) {
    FdLimit lowered(limit);
    const platform::Status s = proc::Proc::New("true", {}).Wait();
    EXPECT_TRUE(s.ok() || s.message().starts_with("pipe: ")) << s.message();
    started.push_back(s.ok());
  }
  EXPECT_TRUE(std::is_sorted(started.begin(), started.end()));
  EXPECT_EQ(std::count(started.begin(), started.begin() + 6, true), 0);
  EXPECT_TRUE(started.back());
  EXPECT_TRUE(log.Contains("error", "Proc: true Start failed: pipe: Too many open files"));
  EXPECT_EQ(OpenFds(), before);
}

size_t VmSizeBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmSize:")) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

size_t DefaultThreadStack() {
  pthread_attr_t attr;
  size_t size = 0;
  ::pthread_getattr_default_np(&attr);
  ::pthread_attr_getstacksize(&attr, &size);
  ::pthread_attr_destroy(&attr);
  return size;
}

// Starts a run with address space left for `stacks` thread stacks only, so a
// reader thread cannot be created, and exits with 0 when the run came out as
// a clean start failure: no lines, no descriptor, no child left.
[[noreturn]] void StartWithRoomForStacks(double stacks) {
  LogCapture log;
  const std::vector<int> before = OpenFds();
  rlimit limit{};
  ::getrlimit(RLIMIT_AS, &limit);
  limit.rlim_cur = VmSizeBytes() + static_cast<rlim_t>(stacks * DefaultThreadStack());
  ::setrlimit(RLIMIT_AS, &limit);

  proc::Proc p = proc::Proc::New("sh", {"-c", "echo out; echo err >&2"});
  const std::string failure = p.Wait().message();
  const bool no_child = ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
  const bool clean = failure.starts_with("reader thread: ") && p.StdoutLines().empty() &&
                     p.StderrLines().empty() && no_child && OpenFds() == before &&
                     log.Contains("error", "Proc: sh Start failed: " + failure);
  if (!clean) std::fprintf(stderr, "outcome: %s\n", failure.c_str());
  std::_Exit(clean ? 0 : 1);
}

TEST(ProcTest, ReaderThatCannotStartIsAStartFailure) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizers reserve address space beyond any small limit";
#endif
  // A fresh process: no thread stacks cached from earlier runs.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Neither reader can start.
  EXPECT_EXIT(StartWithRoomForStacks(0.5), ::testing::ExitedWithCode(0), "");
  // The standard-output reader starts and is joined; the other cannot start.
  EXPECT_EXIT(StartWithRoomForStacks(1.5), ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

TEST(ProcTest, RunsLeaveNoDescriptorsBehind) {
  proc::Proc::New("true", {}).Wait();
  const std::vector<int> before = OpenFds();
  for (int i = 0; i < 20; ++i) {
    proc::Proc::New("mailweb-no-such-command", {}).Wait();
    proc::Proc::New("sh", {"-c", "echo x; echo y >&2; exit 2"}).Wait();
    proc::Proc p = proc::Proc::New("cat", {});
    p.WriteString("z\n");
  }
  EXPECT_EQ(OpenFds(), before);
}

}  // namespace
