#include "engines/mailman3/mailman_instance.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "rest_client.h"
#include "settings.h"

extern char** environ;

namespace mm3test {

namespace {

namespace fs = std::filesystem;

std::unique_ptr<MailmanInstance>& Holder() {
  static std::unique_ptr<MailmanInstance> instance;
  return instance;
}

class StopAtEnd : public ::testing::Environment {
 public:
  // Runs after the last test, so the Mailman runner and its temporary folder live for the whole
  // test program and are removed once at the end.
  void TearDown() override { MailmanInstance::StopIfStarted(); }
};
// Registered during static initialisation, before main runs; Google Test owns the environment
// object from here on.
[[maybe_unused]] ::testing::Environment* const kStopAtEnd = ::testing::AddGlobalTestEnvironment(new StopAtEnd);

// Binding to port 0 on loopback lets the kernel choose an unused port, which getsockname then
// reads back before the socket is closed again.
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("no free port");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

// The file is truncated and written first, and only then given its mode.
void WriteFile(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream(path, std::ios::trunc) << text;
  ::chmod(path.c_str(), mode);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The user "restadmin" has to match admin_user in the generated mailman.cfg, and the password is
// the one written there as admin_pass.
mailman3::Settings RestSettings(const std::string& url, const std::string& password) {
  mailman3::Settings s;
  s.url = url;
  s.user = "restadmin";
  s.password = password;
  s.domain = kDomain;
  s.timeout_seconds = 30;
  return s;
}

}  // namespace

// The first call builds the instance and starts Mailman; later calls return the same running
// instance.
MailmanInstance& MailmanInstance::Get() {
  auto& holder = Holder();
  if (!holder) {
    holder.reset(new MailmanInstance());
    holder->Start();
  }
  return *holder;
}

void MailmanInstance::StopIfStarted() { Holder().reset(); }

std::string MailmanInstance::CommandDir() { return std::string(MAILWEB_BINARY_DIR) + "/engines/mailman3"; }

MailmanInstance::MailmanInstance() {
  std::string pattern = (fs::temp_directory_path() / "mailweb-mm3-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place, which is why it is handed the string's own
  // buffer.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  ::chmod(dir_.c_str(), 0755);  // the "list" user walks through it
}

MailmanInstance::~MailmanInstance() {
  // The runner is stopped before its folder is deleted; errors from the removal are ignored.
  Stop();
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

void MailmanInstance::Start() {
  const int port = FreePort();
  rest_url_ = "http://127.0.0.1:" + std::to_string(port) + "/3.1";
  const std::string var = dir_ + "/var";
  fs::create_directories(var);
  // One free port goes to the REST web service, and a second one, taken separately, goes to
  // lmtp_port.
  WriteFile(dir_ + "/mailman.cfg",
            "[mailman]\nlayout: here\nsite_owner: postmaster@" + std::string(kDomain) +
                "\n"
                "[paths.here]\nvar_dir: " + var + "\n"
                "[database]\nclass: mailman.database.sqlite.SQLiteDatabase\n"
                "url: sqlite:///" + var + "/mailman.db\n"
                "[webservice]\nhostname: 127.0.0.1\nport: " + std::to_string(port) + "\nworkers: 4\n"
                "admin_user: restadmin\nadmin_pass: " + password_ + "\n"
                "[mta]\nincoming: mailman.mta.null.NullMTA\nsmtp_host: 127.0.0.1\nsmtp_port: 9\n"
                "lmtp_host: 127.0.0.1\nlmtp_port: " + std::to_string(FreePort()) + "\n"
                "[archiver.prototype]\nenable: yes\n"
                "[plugin.mailweb]\nclass: mailweb_mailman3.MailwebPlugin\nenabled: yes\n"
                "component_package: mailweb_mailman3\n",
            0644);
  // The plugin from this source tree, copied where the "list" user can read
  // it (the checkout may sit below a private home folder).
  const std::string python = dir_ + "/python";
  fs::create_directories(python);
  fs::copy(std::string(MAILWEB_SOURCE_DIR) + "/engines/mailman3/plugin/mailweb_mailman3",
           python + "/mailweb_mailman3", fs::copy_options::recursive);
  // These stay the caller's own ids unless the program runs as root, in which case they become the
  // "list" account's ids.
  uid_t uid = ::geteuid();
  gid_t gid = ::getegid();
  if (uid == 0) {
    // Mailman keeps its data private to the user it runs as; as root that is
    // the package's "list" account.
    const passwd* list = ::getpwnam("list");
    if (list == nullptr) throw std::runtime_error("no \"list\" user: is Debian's mailman3 installed?");
    uid = list->pw_uid;
    gid = list->pw_gid;
    // Everything under the folder is handed to that account so the runner can write its var_dir
    // and read the plugin and config.
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) ::chown(entry.path().c_str(), uid, gid);
    ::chown(dir_.c_str(), uid, gid);
  }
  const std::string log = dir_ + "/runner.log";
  const std::string config = dir_ + "/mailman.cfg";
  const bool drop = ::geteuid() == 0;
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  // In the child, stdout and stderr go to runner.log and stdin to /dev/null, and it gets its own
  // process group so Stop can signal the runner together with its workers.
  if (pid == 0) {
    ::setpgid(0, 0);
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    // The order matters: supplementary groups and the gid must be dropped while still root,
    // because after setuid the process may no longer change them; exit code 126 marks a failed
    // drop.
    if (drop && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) ::_exit(126);
    // Ends with the test program, also when it crashes.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::setenv("HOME", dir_.c_str(), 1);
    ::unsetenv("MAILMAN_CONFIG_FILE");
    ::setenv("PYTHONPATH", python.c_str(), 1);
    if (::chdir(dir_.c_str()) != 0) ::_exit(126);
    ::execl("/usr/lib/mailman3/bin/runner", "runner", "-C", config.c_str(), "--runner", "rest",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  pid_ = pid;
  ::setpgid(pid, pid);

  mailman3::RestClient rest(RestSettings(rest_url_, password_));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  // Polls every 250 ms until /system/versions answers with success, failing early with the log if
  // the runner has exited and giving up after 90 s.
  for (;;) {
    mailman3::RestResponse r;
    if (rest.Get("/system/versions", &r).ok() && r.ok()) break;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("Mailman's REST runner ended: " + ReadAll(log));
    }
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("Mailman did not answer within 90 s: " + ReadAll(log));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  mailman3::RestResponse r;
  // Creates the test domain kDomain, then writes the settings the engine commands will read.
  if (!rest.Post("/domains", {{"mail_host", kDomain}}, &r).ok() || !r.ok()) {
    throw std::runtime_error("cannot make the domain: " + r.body);
  }
  WriteSettings();
}

// pid_ is cleared first, so a second call returns at once. The group gets SIGTERM and up to 100
// checks 100 ms apart (about 10 s); SIGKILL then ends whatever remains, and a blocking waitpid
// reaps the runner if it has not ended.
void MailmanInstance::Stop() {
  if (pid_ <= 0) return;
  const pid_t group = pid_;
  pid_ = -1;
  ::kill(-group, SIGTERM);
  int status = 0;
  bool ended = false;
  for (int i = 0; i < 100 && !ended; ++i) {
    ended = ::waitpid(group, &status, WNOHANG) == group;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(-group, SIGKILL);  // whatever of the group is left (its workers)
  if (!ended) ::waitpid(group, &status, 0);
}

// The password file gets mode 0600 and, when running as root, root ownership; extra is appended to
// the [mailman3] section. The environment variable is inherited by commands started through Run.
void MailmanInstance::WriteSettings(const std::string& extra) const {
  const std::string password_file = dir_ + "/rest.pass";
  WriteFile(password_file, password_ + "\n", 0600);
  if (::geteuid() == 0) ::chown(password_file.c_str(), 0, 0);
  const std::string conf = dir_ + "/engines.conf";
  WriteFile(conf,
            "[mailman3]\nurl = " + rest_url_ + "\nuser = restadmin\npassword_file = " + password_file +
                "\ndomain = " + kDomain + "\ntimeout = 30\n" + extra,
            0644);
  ::setenv("MAILWEB_ENGINES_CONF", conf.c_str(), 1);
}

// The same cmd.in, cmd.out and cmd.err files in the folder are reused on every call, so calls must
// not overlap. The command runs from the build tree with this process's environment and stdin
// taken from input.
CommandResult MailmanInstance::Run(const std::string& command, const std::vector<std::string>& args,
                                   const std::string& input) const {
  const std::string in = dir_ + "/cmd.in", out = dir_ + "/cmd.out", err = dir_ + "/cmd.err";
  WriteFile(in, input, 0600);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const std::string program = CommandDir() + "/" + command;
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  CommandResult result;
  pid_t pid = 0;
  // If the spawn fails, only err is filled, with the program's path; status keeps its default.
  const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    result.err = "cannot start " + program;
    return result;
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A command ended by a signal reports a status of -1.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = ReadAll(out);
  result.err = ReadAll(err);
  return result;
}

// Any method other than GET, POST or PATCH is sent as DELETE. The result is the HTTP status, or -1
// when the request itself failed, in which case body receives the error message instead of a
// response body.
int MailmanInstance::Rest(const std::string& method, const std::string& path, std::string* body,
                          const std::vector<std::pair<std::string, std::string>>& form) const {
  mailman3::RestClient rest(RestSettings(rest_url_, password_));
  mailman3::RestResponse r;
  platform::Status st = method == "GET"     ? rest.Get(path, &r)
                        : method == "POST"  ? rest.Post(path, form, &r)
                        : method == "PATCH" ? rest.Patch(path, form, &r)
                                            : rest.Delete(path, form, &r);
  if (body != nullptr) *body = st.ok() ? r.body : st.message();
  return st.ok() ? static_cast<int>(r.status) : -1;
}

}  // namespace mm3test
