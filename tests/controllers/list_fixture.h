#pragma once
// A site for the list-changing actions: the real application on a test
// server with fake backend commands that record their runs.
//
//   ListSite site;        // or ListSite site(Config{{"mlist.limit.members", "2"}});
//   site.PutList(ListLine("team", {.owners = "taro@example.ac.jp"}), {"a@x.jp\tA"});
//   auto page = site.browser.Get("/members/team");
//   site.backend.Runs("mm-lists")
//
// mm-lists prints the file lists/<last argument>: the whole file with
// "--members", its first line without; nothing when there is no file (no
// such list, or not the user's). mm-create, mm-config, mm-members and
// mm-delete succeed; user-db knows the addresses of kDirectory;
// user-vacant-name finds every name free.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/cookies.h"
#include "platform/state_store.h"
#include "support/app_server.h"
#include "support/failure_page.h"
#include "support/fake_backend.h"
#include "support/http.h"
#include "support/page_reading.h"
#include "support/temp_dir.h"

namespace listtest {

using Args = std::vector<std::string>;
using Config = std::map<std::string, std::string, std::less<>>;
using testsupport::Form;
using testsupport::Response;

inline const testsupport::TestUser kTaro{"taro", "1001", {"taro@example.ac.jp", "t-yamada@example.ac.jp"}};
// Addresses the fake directory knows.
inline const char* const kDirectory[] = {"taro@example.ac.jp", "t-yamada@example.ac.jp", "hanako@example.ac.jp"};

struct ListFields {
  std::string owners = "taro@example.ac.jp";
  std::string posters;
  std::string size = "20";
  std::string post_from = "any";
  std::string reply_to = "none";
  std::string display = "チームA";
  std::string description = "研究室の連絡";
  std::string created_by = "1001";
};

// One line of mm-lists output for the list `name`.
inline std::string ListLine(const std::string& name, const ListFields& f = {}) {
  return name + "\texample.ac.jp\t" + f.display + "\t" + f.description + "\t" + f.owners + "\t" + f.posters + "\t" +
         f.size + "\t" + f.post_from + "\t" + f.reply_to + "\t" + f.created_by + "\t2024-04-01 09:30:00";
}

// The element id a page gives the field of validation key `key`
// ("mlist.Name" -> "mlist-Name"); "form" for the empty key.
inline std::string FieldId(const std::string& key) {
  if (key.empty()) return "form";
  std::string id = key;
  for (char& ch : id) {
    if (ch == '.') ch = '-';
  }
  return id;
}

using testsupport::InputValue;
using testsupport::OptionTag;
using testsupport::ShownError;
using testsupport::ElementText;
using testsupport::ListItems;
using testsupport::TextArea;
using testsupport::WithChanges;

class ListSite {
 public:
  explicit ListSite(Config config = {}) : app(std::move(config)), browser(app.port()) {
    const std::string lists = "'" + lists_.path() + "/'";
    backend.Install("mm-lists",
                    "members=no; name=''\n"
                    "for a in \"$@\"; do [ \"$a\" = --members ] && members=yes; name=\"$a\"; done\n"
                    "f=" + lists + "\"$name\"\n"
                    "[ -n \"$name\" ] && [ -f \"$f\" ] || exit 0\n"
                    "if [ $members = yes ]; then cat \"$f\"; else head -n 1 \"$f\"; fi\n");
    for (const char* command : {"mm-create", "mm-config", "mm-members", "mm-delete"}) backend.Install(command, ":");
    std::string known;
    for (const char* email : kDirectory) known += std::string(known.empty() ? "" : "|") + email;
    backend.Install("user-db", "case \"$1\" in " + known + ") printf 'uid: u\\nmail: %s\\n' \"$1\";; esac");
    backend.Install("user-vacant-name", "exit 0");
    testsupport::SignInAs(browser, app, kTaro);
  }

  // Makes mm-lists report the list of `line` (its name is the first field)
  // with `members` ("address\tname" or "address").
  void PutList(const std::string& line, const std::vector<std::string>& members = {}) const {
    std::string text = line + "\n";
    for (const auto& m : members) text += m + "\n";
    lists_.Write(line.substr(0, line.find('\t')), text);
  }

  // Makes mm-lists answer "--owner ADDRS" as the list server does: a list
  // only when one of ADDRS (comma-separated) is one of its owners (the
  // fifth field, compared as typed).
  void CheckOwners() const {
    const std::string lists = "'" + lists_.path() + "/'";
    backend.Install("mm-lists",
                    "members=no; name=''; owner=''; prev=''\n"
                    "for a in \"$@\"; do [ \"$prev\" = --owner ] && owner=\"$a\"; "
                    "[ \"$a\" = --members ] && members=yes; prev=\"$a\"; name=\"$a\"; done\n"
                    "f=" + lists + "\"$name\"\n"
                    "[ -n \"$name\" ] && [ -f \"$f\" ] || exit 0\n"
                    "if [ -n \"$owner\" ]; then\n"
                    "  owners=$(head -n 1 \"$f\" | cut -f5); ok=no; IFS=,\n"
                    "  for o in $owner; do for w in $owners; do [ \"$o\" = \"$w\" ] && ok=yes; done; done\n"
                    "  [ $ok = yes ] || exit 0\n"
                    "fi\n"
                    "if [ $members = yes ]; then cat \"$f\"; else head -n 1 \"$f\"; fi\n");
  }

  // The folder of the fake mm-lists' files (lists/<name>), for fakes that
  // change a list.
  const std::string& lists_dir() const { return lists_.path(); }

  // The change records in the store, oldest first.
  std::vector<platform::ChangeRecord> History() const {
    std::vector<platform::ChangeRecord> records;
    EXPECT_TRUE(app.store().ListChanges({}, 0, 1000, &records).ok());
    std::reverse(records.begin(), records.end());
    return records;
  }

  // Makes `command` fail with "disk full" on its standard error.
  void Fail(const std::string& command) const { backend.Install(command, "echo 'disk full' >&2; exit 1"); }

  // Every run of the list commands that change something.
  std::vector<testsupport::CommandRun> Changes() const {
    std::vector<testsupport::CommandRun> runs;
    for (auto& run : backend.Runs()) {
      if (run.command == "mm-create" || run.command == "mm-config" || run.command == "mm-members" ||
          run.command == "mm-delete") {
        runs.push_back(std::move(run));
      }
    }
    return runs;
  }

  // The errors the last response kept for the next request, in order.
  platform::Pairs KeptErrors() const { return testsupport::ReadBoundCookie(browser, app, app.site().errors_cookie); }
  // What the last response left in the flash cookie.
  platform::Pairs FlashCookie() const { return testsupport::ReadBoundCookie(browser, app, app.site().flash_cookie); }

  // Posts `form` to `path`, expects a redirect and follows it.
  Response PostAndFollow(const std::string& path, const Form& form, const std::string& expected_location) {
    Response r = browser.Post(path, form);
    EXPECT_EQ(r.status, 302) << r.body;
    EXPECT_EQ(r.location, expected_location);
    return browser.Get(r.location);
  }

  // A post that fails its checks: the errors it kept, and the form page it
  // led back to (`form_path`), which shows them.
  struct Failed {
    platform::Pairs errors;
    Response form;
  };
  Failed PostFailing(const std::string& path, const Form& form, const std::string& form_path) {
    Response r = browser.Post(path, form);
    EXPECT_EQ(r.status, 302) << r.body;
    EXPECT_EQ(r.location, form_path);
    Failed failed{KeptErrors(), {}};
    failed.form = browser.Get(r.location);
    return failed;
  }

  testsupport::FakeBackend backend;
  testsupport::AppServer app;
  testsupport::Browser browser;

 private:
  testsupport::TempDir lists_;  // one file per list, read by the fake mm-lists
};

// The HTML-escaped form of `text` as the templates write it.
inline std::string Escaped(const std::string& text) {
  std::string out;
  for (char ch : text) {
    switch (ch) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += ch;
    }
  }
  return out;
}

}  // namespace listtest
