#pragma once
// A real GNU Mailman 3 (Debian's mailman3) for the tests of this program:
// the REST runner only, SQLite and every folder in a fresh temporary
// directory, a null MTA, REST on a free port of 127.0.0.1. Started once for
// the whole program (it answers some seconds after start) and stopped by its
// process group id at the end, also when tests fail. As root it runs as the
// package's "list" user. The package's own service, if any, is not touched:
// nothing here uses its configuration, folders or ports.
//
// Mailman loads mailweb's plugin (engines/mailman3/plugin) as "mailweb"; a
// test sees Mailman without it by naming another plugin in the engines'
// settings ("plugin = not-installed"), which Mailman answers with 404.
//
// It also writes the engines' settings file (section [mailman3], a password
// file readable by its owner only) and points MAILWEB_ENGINES_CONF at it.
//
//   const MailmanInstance& mm = MailmanInstance::Get();
//   mm.Run("mm-lists", {}) ...

#include <string>
#include <vector>

namespace mm3test {

inline constexpr const char* kDomain = "lists.example.ac.jp";

struct CommandResult {
  int status = -1;  // exit status, -1 when it did not exit
  std::string out;
  std::string err;
  std::string FirstErrorLine() const { return err.substr(0, err.find('\n')); }
};

class MailmanInstance {
 public:
  // The instance of this program; starts it on first use (fails the test
  // with the runner's log when it does not answer within a minute).
  static MailmanInstance& Get();
  // Stops it: called by the test environment at the end.
  static void StopIfStarted();

  const std::string& rest_url() const { return rest_url_; }
  const std::string& dir() const { return dir_; }
  // Mailman's own archive folder ($var_dir/archives).
  std::string archive_dir() const { return dir_ + "/var/archives"; }
  // build/engines/mailman3
  static std::string CommandDir();

  // Rewrites the settings file with the base keys plus `extra` lines.
  void WriteSettings(const std::string& extra = "") const;

  // Runs build/engines/mailman3/<command> with `args` and `input`.
  CommandResult Run(const std::string& command, const std::vector<std::string>& args,
                    const std::string& input = "") const;

  // A raw REST call through the engine's client, for checks
  // the commands do not show. Returns the status and body.
  int Rest(const std::string& method, const std::string& path, std::string* body,
           const std::vector<std::pair<std::string, std::string>>& form = {}) const;

  ~MailmanInstance();

 private:
  MailmanInstance();
  void Start();
  void Stop();

  std::string dir_;
  std::string rest_url_;
  std::string password_ = "test-rest-secret";
  int pid_ = -1;
};

}  // namespace mm3test
