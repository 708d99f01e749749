/*
 * Starts a throwaway PostgreSQL server for a test. Start finds the newest installed server
 * programs, runs initdb into a temporary folder, starts postgres on a free local port and creates
 * the mailweb database; Stop shuts the server down. When the test runs as root, both programs run
 * as the postgres user, so the folder is handed to that user first. Start's error text is kept in
 * error_ and is empty on success.
 */
#include "support/postgres_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "support/daemons.h"

namespace testsupport {

namespace {

namespace fs = std::filesystem;

constexpr auto kReadyTimeout = std::chrono::seconds(60);
constexpr auto kStopTimeout = std::chrono::seconds(20);

// The newest installed major version's programs.
std::string BinDir() {
  std::string best;
  int best_version = -1;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    const std::string bin = (entry.path() / "bin").string();
    // atoi reads a folder named "16" as 16 and a name that is not a number as 0.
    const int version = std::atoi(entry.path().filename().c_str());
    if (fs::exists(bin + "/initdb") && version > best_version) {
      best = bin;
      best_version = version;
    }
  }
  return best;
}

struct RunAs {
  uid_t uid = 0;
  gid_t gid = 0;
  bool drop = false;
};

RunAs Unprivileged() {
  RunAs as;
  // Without root, or when there is no postgres user, the server runs as the current user.
  if (geteuid() != 0) return as;
  if (passwd* pw = getpwnam("postgres")) {
    as = {pw->pw_uid, pw->pw_gid, true};
  }
  return as;
}

// Starts `argv` with standard output and error appended to `log`, as `as`.
// Only async-signal-safe calls between fork and exec.
pid_t Spawn(const std::vector<std::string>& args, const std::string& log, const RunAs& as) {
  // argv is built before fork, because allocating in the child of a threaded process is not
  // async-signal-safe.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid != 0) return pid;
  int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd >= 0) {
    dup2(fd, 1);
    dup2(fd, 2);
  }
  int null = open("/dev/null", O_RDONLY);
  if (null >= 0) dup2(null, 0);
  // Groups and gid are changed before uid, because after setuid the process could no longer change
  // them; exit status 126 marks a failed change and 127 a failed exec.
  if (as.drop && (setgroups(0, nullptr) != 0 || setgid(as.gid) != 0 || setuid(as.uid) != 0)) _exit(126);
  execv(argv[0], argv.data());
  _exit(127);
}

std::string Tail(const std::string& path) {
  std::string text = ReadFile(path);
  // Only the last 2000 bytes of the log go into error messages.
  return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

void ChownTree(const std::string& root, const RunAs& as) {
  if (!as.drop) return;
  if (chown(root.c_str(), as.uid, as.gid) != 0) return;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(root, ec)) {
    // Stops at the first chown that fails.
    if (chown(entry.path().c_str(), as.uid, as.gid) != 0) return;
  }
}

}  // namespace

PostgresServer::PostgresServer() { error_ = Start(); }

PostgresServer::~PostgresServer() { Stop(); }

std::string PostgresServer::url() const {
  return "postgresql://mailweb@127.0.0.1:" + std::to_string(port_) + "/mailweb";
}

std::string PostgresServer::Start() {
  const std::string bin = BinDir();
  if (bin.empty()) return "no PostgreSQL server under /usr/lib/postgresql (install Debian's postgresql)";
  const RunAs as = Unprivileged();
  const std::string data = dir_.path() + "/data";
  const std::string log = dir_.path() + "/server.log";
  ChownTree(dir_.path(), as);

  // Trust authentication with the superuser mailweb means later connections need no password.
  pid_t init = Spawn({bin + "/initdb", "-D", data, "-U", "mailweb", "-A", "trust", "-E", "UTF8", "--no-sync",
                      "--no-instructions"},
                     log, as);
  int status = 0;
  if (init < 0 || waitpid(init, &status, 0) != init || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "initdb failed: " + Tail(log);
  }

  // The port may be taken between choosing and binding: try a few.
  for (int attempt = 0; attempt < 3; ++attempt) {
    port_ = FreePort();
    pid_ = Spawn({bin + "/postgres", "-D", data, "-p", std::to_string(port_), "-k", dir_.path(), "-c",
                  "listen_addresses=127.0.0.1", "-c", "fsync=off", "-c", "shared_buffers=16MB", "-c",
                  "max_connections=40"},
                 log, as);
    const std::string conninfo = "host=127.0.0.1 port=" + std::to_string(port_) + " user=mailweb dbname=postgres";
    const auto deadline = std::chrono::steady_clock::now() + kReadyTimeout;
    bool exited = false;
    while (std::chrono::steady_clock::now() < deadline) {
      // A server that exits before it answers, for example because another process took the port,
      // is reaped here, and the loop tries a new port.
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited = true;
        pid_ = -1;
        break;
      }
      if (PQping(conninfo.c_str()) == PQPING_OK) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (exited) continue;
    // When the deadline passes, pid_ still names the running server, so Stop in the destructor
    // ends it.
    if (PQping(conninfo.c_str()) != PQPING_OK) return "PostgreSQL did not get ready: " + Tail(log);
    PGconn* c = PQconnectdb(conninfo.c_str());
    // This connection goes to the postgres database, because mailweb does not exist yet.
    PGresult* r = PQexec(c, "CREATE DATABASE mailweb");
    const bool created = PQresultStatus(r) == PGRES_COMMAND_OK;
    std::string why = created ? "" : PQerrorMessage(c);
    PQclear(r);
    PQfinish(c);
    return created ? "" : "CREATE DATABASE failed: " + why;
  }
  // Reached only when all three servers exited before answering.
  return "PostgreSQL did not start: " + Tail(log);
}

void PostgresServer::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGINT);  // fast shutdown
  const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
  int status = 0;
  // Polls every 20 ms; after 20 seconds the server is killed and reaped. A waitpid error also ends
  // the loop.
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pid_ = -1;
}

}  // namespace testsupport
