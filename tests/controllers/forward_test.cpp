// The forwarding page and its form post, through HTTP.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/app_server.h"
#include "support/fake_backend.h"
#include "support/http.h"
#include "support/log_capture.h"
#include "support/page_reading.h"
#include "support/temp_dir.h"

namespace {

using testsupport::AppServer;
using testsupport::Browser;
using testsupport::FakeBackend;
using testsupport::Form;
using testsupport::ReadFile;
using testsupport::Response;
using testsupport::TempDir;
using testsupport::TextArea;

// This is the .forward line that hands mail to procmail; the app writes it only when there is at
// least one mobile target.
const std::string kProcmailLine = R"("|IFS=' ' && exec /usr/bin/procmail -f- SENDER=\"$SENDER\" || exit 75")";
// This notice appears on the confirmation step when no ordinary address is given.
const std::string kKeepMessage =
    "転送先メールアドレス(通常)が指定されていません。メールをサーバーに残す設定を有効にします。";

// Builds one procmail delivery line for a mobile target as the app writes it: the size cap goes to
// cutMailText.pl, and the local part is quoted before the domain.
std::string Delivery(const std::string& size, const std::string& local, const std::string& domain) {
  return "|formail -A \"X-Loop: 1001@example.ac.jp\" |/var/www/vesk-mail/bin/cutMailText.pl " + size +
         " |/usr/lib/sendmail -i -f \"$SENDER\" -- \"" + local + "\"@" + domain + "\n";
}

// Returns an empty string when the header is missing.
std::string Header(const Response& r, const std::string& name) {
  auto it = r.headers.find(name);
  return it == r.headers.end() ? std::string() : it->second;
}

// Whether `log` holds an error line of request `id` with `text` in it.
bool LoggedUnder(const testsupport::LogCapture& log, const std::string& id, const std::string& text) {
  for (const auto& line : log.Lines()) {
    if (line.request_id == id && line.level == "error" && line.text.find(text) != std::string::npos) return true;
  }
  return false;
}

// Looks for " checked" only inside the checkbox's own tag, up to its closing '>', so another
// checked input on the page cannot count. If the checkbox is not on the page, the result is false.
bool BoxChecked(const Response& page) {
  size_t at = page.body.find("name=\"forward.Local\" value=\"true\"");
  if (at == std::string::npos) return false;
  std::string tag = page.body.substr(at, page.body.find('>', at) - at);
  return tag.find(" checked") != std::string::npos;
}

class ForwardPage : public testing::Test {
 protected:
  // The fake command gets the uid and an operation such as "load .forward". ${2#* } drops
  // everything up to the first space, leaving the file name. A load of a missing file prints
  // nothing and succeeds. A save copies the piped-in text. An operation listed word for word in
  // the fail file writes "disk full" to stderr and exits 1.
  ForwardPage() : browser_(app_.port()) {
    // ssh-command-local keeping the files in a folder; the operations written
    // into "fail" (one a line) fail as a real one would.
    backend_.Install(
        "ssh-command-local",
        "d='" + files_.path() +
            "'; f=\"$d/${2#* }\"\n"
            "if [ -f \"$d/fail\" ] && grep -qxF \"$2\" \"$d/fail\"; then echo 'disk full' >&2; exit 1; fi\n"
            "case \"$2\" in\n"
            "  load\\ *) if [ -f \"$f\" ]; then cat \"$f\"; fi ;;\n"
            "  save\\ *) cp \"$FAKE_STDIN\" \"$f\" ;;\n"
            "esac\n");
    testsupport::SignInAs(browser_, app_, {"taro", "1001", {"taro@example.ac.jp"}});
  }

  // Both files are written every time, so an omitted procmailrc leaves an empty one rather than an
  // earlier one.
  void Store(const std::string& forward, const std::string& procmailrc = "") {
    files_.Write(".forward", forward);
    files_.Write(".procmailrc", procmailrc);
  }
  std::string Stored(const std::string& file) const { return ReadFile(files_.path() + "/" + file); }
  // The fail file is overwritten, so several operations must be given together, one per line.
  void Fail(const std::string& request) { files_.Write("fail", request); }
  size_t Saves() const {
    size_t n = 0;
    // rfind(prefix, 0) == 0 tests whether the second argument starts with "save ".
    for (const auto& run : backend_.Runs("ssh-command-local")) n += run.args.at(1).rfind("save ", 0) == 0;
    return n;
  }

  // Posts the form and follows the redirect back to the forwarding page.
  Response PostAndFollow(const Form& form) {
    Response r = browser_.Post("/forward", form);
    EXPECT_EQ(r.status, 302) << r.body;
    EXPECT_EQ(r.location, "/forward");
    return browser_.Get("/forward");
  }

  // Members are built in this order, so the fake backend and the folder exist before the server
  // starts, and the browser can take app_.port().
  FakeBackend backend_;
  TempDir files_;
  AppServer app_;
  Browser browser_;
};

TEST_F(ForwardPage, FirstVisitShowsTheStoredSettings) {
  // The "\1001" line sets local keeping, which shows as the checked box. The procmail line is not
  // listed as an address, and the mobile targets are read back from the .procmailrc recipes as
  // "local@domain size" lines, dotted local part included.
  Store("\\1001\na@x.jp\nb@x.jp\n" + kProcmailLine + "\n",
        "## header\n\n:0 c\n" + Delivery("50", "m", "c.jp") + "\n:0\n" + Delivery("250", "n.o", "c.jp"));
  Response page = browser_.Get("/forward");
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_TRUE(BoxChecked(page));
  EXPECT_EQ(TextArea(page, "addressesStr"), "a@x.jp\nb@x.jp");
  EXPECT_EQ(TextArea(page, "mobileAddressesSizesStr"), "m@c.jp 50\nn.o@c.jp 250\n");
  auto runs = backend_.Runs("ssh-command-local");
  // Each page view loads .forward first and then .procmailrc.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].args, (std::vector<std::string>{"1001", "load .forward"}));
  EXPECT_EQ(runs[1].args, (std::vector<std::string>{"1001", "load .procmailrc"}));

  // Without the "\1001" line the box is unchecked, and the empty .procmailrc written by Store
  // gives an empty mobile field.
  Store("a@x.jp\n");
  page = browser_.Get("/forward");
  EXPECT_FALSE(BoxChecked(page));
  EXPECT_EQ(TextArea(page, "addressesStr"), "a@x.jp");
  EXPECT_EQ(TextArea(page, "mobileAddressesSizesStr"), "");
}

// The message names the request, under which the log holds the backend's
// own text; the page does not show that text.
TEST_F(ForwardPage, FailedLoadShowsTheMessageAndAnEmptyForm) {
  Store("\\1001\na@x.jp\n");
  Fail("load .forward");
  testsupport::LogCapture log;
  Response page = browser_.Get("/forward");
  ASSERT_EQ(page.status, 200) << page.body;
  const std::string id = Header(page, "X-Request-Id");
  // The request id is 12 characters long, and the page shows it so the user can quote it in an
  // inquiry.
  ASSERT_EQ(id.size(), 12u);
  EXPECT_TRUE(page.Has("現在の転送設定の取得に失敗しました。(お問い合わせ番号: " + id + ")")) << page.body;
  EXPECT_FALSE(page.Has("disk full"));
  // The runner's lines of that request: the failure and the command's stderr.
  EXPECT_TRUE(LoggedUnder(log, id, "Proc: ssh-command-local failed: exit status 1"));
  EXPECT_TRUE(LoggedUnder(log, id, "disk full"));
  // After a failed load, the stored-settings section is left out and the form starts empty rather
  // than showing guessed values.
  EXPECT_FALSE(page.Has("現在の設定"));
  EXPECT_FALSE(BoxChecked(page));
  EXPECT_EQ(TextArea(page, "addressesStr"), "");
  EXPECT_EQ(TextArea(page, "mobileAddressesSizesStr"), "");
}

// field is the form field whose value is replaced by text, and message is the error expected
// beside that field.
struct RejectCase {
  std::string field;
  std::string text;
  std::string message;
};

void PrintTo(const RejectCase& c, std::ostream* os) { *os << c.field << " = " << testing::PrintToString(c.text); }

class ForwardRejectTest : public ForwardPage, public testing::WithParamInterface<RejectCase> {};

TEST_P(ForwardRejectTest, SendsThePostedValuesBackWithTheMessage) {
  Store("\\1001\nstored@x.jp\n");
  const RejectCase& c = GetParam();
  // forward.Local is not posted, so the box comes back unchecked, and the field that is not under
  // test keeps a valid value.
  Form form = {{"addressesStr", "ok@x.jp"}, {"mobileAddressesSizesStr", "m@c.jp 20\n"}};
  for (auto& [name, value] : form) {
    if (name == c.field) value = c.text;
  }
  Response page = PostAndFollow(form);
  // Each field's error is rendered in a paragraph whose id is the field name followed by "-error".
  EXPECT_TRUE(page.Has("id=\"" + c.field + "-error\">" + c.message + "</p>")) << page.body;
  EXPECT_FALSE(BoxChecked(page)) << "the box was posted unchecked";
  EXPECT_EQ(TextArea(page, "addressesStr"), c.field == "addressesStr" ? c.text : "ok@x.jp");
  EXPECT_EQ(TextArea(page, "mobileAddressesSizesStr"), c.field == "addressesStr" ? "m@c.jp 20\n" : c.text);
  EXPECT_EQ(Saves(), 0u);
}

const std::string kAddressOpening = "転送先に不正なメールアドレスが含まれています。(";
const std::string kMobileOpening = "転送先(モバイル)に不正なメールアドレスが含まれています。(";

// Every case is refused at the first post, before the confirmation step, and the redirected page
// shows the posted text again.
INSTANTIATE_TEST_SUITE_P(
    Cases, ForwardRejectTest,
    testing::Values(RejectCase{"addressesStr", "|cmd@x.jp", kAddressOpening + "|cmd@x.jp)"},
                    RejectCase{"addressesStr", "/tmp/file@x.jp", kAddressOpening + "/tmp/file@x.jp)"},
                    RejectCase{"addressesStr", "a`id`@x.jp", kAddressOpening + "a`id`@x.jp)"},
                    RejectCase{"addressesStr", "a$HOME@x.jp", kAddressOpening + "a$HOME@x.jp)"},
                    RejectCase{"addressesStr", "not-an-address", kAddressOpening + "not-an-address)"},
                    // pattern failures are named first, then the others in line order
                    RejectCase{"addressesStr", "|cmd@x.jp\nok@x.jp\nbad\na$b@x.jp",
                               kAddressOpening + "bad, |cmd@x.jp, a$b@x.jp)"},
                    RejectCase{"addressesStr", "b1\nb2\nb3\nb4", kAddressOpening + "b1, b2, b3,  ...)"},
                    RejectCase{"mobileAddressesSizesStr", "|cmd@x.jp 20", kMobileOpening + "|cmd@x.jp)"},
                    RejectCase{"mobileAddressesSizesStr", "/tmp/file@x.jp", kMobileOpening + "/tmp/file@x.jp)"},
                    RejectCase{"mobileAddressesSizesStr", "a`id`@x.jp 5", kMobileOpening + "a`id`@x.jp)"},
                    RejectCase{"mobileAddressesSizesStr", "a$HOME@x.jp", kMobileOpening + "a$HOME@x.jp)"},
                    RejectCase{"mobileAddressesSizesStr", "a$b@x.jp\nbad 5\nm@c.jp", kMobileOpening + "bad, a$b@x.jp)"},
                    RejectCase{"mobileAddressesSizesStr", "m@c.jp 10000",
                               "転送先(モバイル)の文字数が大きすぎます。(最大 9999文字)"},
                    // sizes that would cut every message to nothing
                    RejectCase{"mobileAddressesSizesStr", "m@c.jp abc\nn@c.jp 0\no@c.jp -5\np@c.jp 200 extra words",
                               "転送先(モバイル)の文字数は1から9999までの整数で指定してください。(m@c.jp, n@c.jp, o@c.jp,  ...)"},
                    RejectCase{"mobileAddressesSizesStr", "p@c.jp 200 extra words",
                               "転送先(モバイル)の文字数は1から9999までの整数で指定してください。(p@c.jp)"},
                    // the user's own address, in any case: a loop or a duplicate
                    RejectCase{"addressesStr", "ok@x.jp\nTaro@Example.AC.jp",
                               "自分のメールアドレスは転送先に指定できません。(Taro@Example.AC.jp)"},
                    RejectCase{"mobileAddressesSizesStr", "taro@example.ac.jp 50",
                               "自分のメールアドレスは転送先に指定できません。(taro@example.ac.jp)"}));

// `n` lines "<prefix>0@x.jp<after>", "<prefix>1@x.jp<after>", ...
std::string Targets(int n, const std::string& prefix, const std::string& after = "") {
  std::string text;
  for (int i = 0; i < n; ++i) text += prefix + std::to_string(i) + "@x.jp" + after + "\n";
  return text;
}

// The number of targets of each kind is capped (forward.max_addresses,
// forward.max_mobile): a post over a cap is refused beside its field, on the
// confirmation step and again on the confirmed post, and nothing is saved.
TEST_F(ForwardPage, TargetsAreHeldToTheConfiguredLimits) {
  using Config = std::map<std::string, std::string, std::less<>>;
  struct Case {
    const char* what;
    Config config;
    std::string addresses, mobiles;
    std::vector<std::pair<std::string, std::string>> errors;  // field, message; none: accepted
  };
  // Lowered limits: three ordinary targets and one mobile target.
  const Config small = {{"forward.max_addresses", "3"}, {"forward.max_mobile", "1"}};
  const Case cases[] = {
      {"at both default limits", {}, Targets(20, "f"), Targets(5, "m", " 50"), {}},
      {"one address over", {}, Targets(21, "f"), "", {{"addressesStr", "転送先が多すぎます。(最大 20件)"}}},
      {"one mobile over", {}, "a@x.jp", Targets(6, "m", " 50"),
       {{"mobileAddressesSizesStr", "転送先(モバイル)が多すぎます。(最大 5件)"}}},
      {"a line that is no address counts too, and the count is named first", {}, Targets(20, "f") + "bad\n", "",
       {{"addressesStr", "転送先が多すぎます。(最大 20件)"}}},
      {"thousands of both", {}, Targets(200, "f"), Targets(50, "m", " 50"),
       {{"addressesStr", "転送先が多すぎます。(最大 20件)"},
        {"mobileAddressesSizesStr", "転送先(モバイル)が多すぎます。(最大 5件)"}}},
      // Text longer than that many lines could ever be (1 KiB a line, 64 KiB
      // more) is refused unread.
      {"tens of thousands of both", {}, Targets(20000, "f"), Targets(10000, "m", " 50"),
       {{"addressesStr", "入力が長すぎるため、読み込みませんでした。(最大 86016 バイト)"},
        {"mobileAddressesSizesStr", "入力が長すぎるため、読み込みませんでした。(最大 70656 バイト)"}}},
      {"at lowered limits", small, Targets(3, "f"), Targets(1, "m"), {}},
      {"over a lowered address limit", small, Targets(4, "f"), "", {{"addressesStr", "転送先が多すぎます。(最大 3件)"}}},
      {"over a lowered mobile limit", small, "a@x.jp", Targets(2, "m"),
       {{"mobileAddressesSizesStr", "転送先(モバイル)が多すぎます。(最大 1件)"}}},
      {"no mobile forwarding at all", {{"forward.max_mobile", "0"}}, "a@x.jp", Targets(1, "m"),
       {{"mobileAddressesSizesStr", "転送先(モバイル)が多すぎます。(最大 0件)"}}},
  };
  for (const auto& c : cases) {
    // Each case starts its own server with its own config, but all of them share the fixture's
    // backend, so saves are counted from saves_before.
    AppServer app(c.config);
    Browser browser(app.port());
    testsupport::SignInAs(browser, app, {"taro", "1001", {"taro@example.ac.jp"}});
    const size_t saves_before = Saves();
    // Each case is posted once without confirm, which should show the confirmation page, and once
    // with confirm, which should save and redirect.
    for (const bool confirm : {false, true}) {
      Form form = {{"addressesStr", c.addresses}, {"mobileAddressesSizesStr", c.mobiles}};
      if (confirm) form.emplace_back("confirm", "1");
      Response r = browser.Post("/forward", form);
      if (c.errors.empty()) {
        EXPECT_EQ(r.status, confirm ? 302 : 200) << c.what << (confirm ? " (confirmed)" : "") << r.body;
        continue;
      }
      // Typing too long for the flash cookie comes back as the page itself.
      Response page = r.status == 302 ? browser.Get(r.location) : r;
      // Only a redirect has a location; a page that came back directly is treated as /forward.
      EXPECT_EQ(r.status == 302 ? r.location : "/forward", "/forward") << c.what;
      for (const auto& [field, message] : c.errors) {
        EXPECT_TRUE(page.Has("id=\"" + field + "-error\">" + message + "</p>"))
            << c.what << (confirm ? " (confirmed)" : "") << ": " << message;
      }
      // A refused post never offers the confirm button.
      EXPECT_FALSE(page.Has("name=\"confirm\"")) << c.what;
    }
    // An accepted case saves twice, once for each of the two files; a refused case saves nothing
    // on either post.
    EXPECT_EQ(Saves() - saves_before, c.errors.empty() ? 2u : 0u) << c.what;
  }
}

TEST_F(ForwardPage, BothFieldsInvalidGiveTwoErrorsAndOneRedirect) {
  // Both errors, the typed text and the checked box all come back through one redirect.
  Response r = browser_.Post(
      "/forward", {{"forward.Local", "true"}, {"addressesStr", "bad1"}, {"mobileAddressesSizesStr", "bad2 5"}});
  ASSERT_EQ(r.status, 302);
  Response page = browser_.Get("/forward");
  EXPECT_TRUE(page.Has(kAddressOpening + "bad1)"));
  EXPECT_TRUE(page.Has(kMobileOpening + "bad2)"));
  EXPECT_TRUE(BoxChecked(page));
  EXPECT_EQ(TextArea(page, "addressesStr"), "bad1");
  EXPECT_EQ(TextArea(page, "mobileAddressesSizesStr"), "bad2 5");
  // the messages are gone on the next visit
  page = browser_.Get("/forward");
  EXPECT_FALSE(page.Has(kAddressOpening));
}

TEST_F(ForwardPage, ConfirmationPageListsTheMobileSizes) {
  // A post without confirm returns the confirmation page directly with status 200 and saves
  // nothing.
  Response page = browser_.Post("/forward", {{"forward.Local", "on"},
                                             {"addressesStr", "a@x.jp  Taro Yamada\n"},
                                             {"mobileAddressesSizesStr", "m@c.jp\nn@c.jp 9999"}});
  ASSERT_EQ(page.status, 200) << page.body;
  // A mobile target with no size is listed with the default 100.
  EXPECT_TRUE(page.Has("<div>m@c.jp (100文字)</div>"));
  EXPECT_TRUE(page.Has("<div>n@c.jp (9999文字)</div>"));
  EXPECT_TRUE(page.Has("<div>a@x.jp</div>"));
  // The posted "on" comes back as the hidden value "true", and the typed text is carried unchanged
  // in hidden fields for the confirmed post.
  EXPECT_TRUE(page.Has("name=\"forward.Local\" value=\"true\""));
  EXPECT_TRUE(page.Has("name=\"addressesStr\" value=\"a@x.jp  Taro Yamada\n\""));
  EXPECT_TRUE(page.Has("name=\"mobileAddressesSizesStr\" value=\"m@c.jp\nn@c.jp 9999\""));
  EXPECT_TRUE(page.Has("name=\"confirm\""));
  EXPECT_TRUE(page.Has("name=\"cancel\""));
  EXPECT_FALSE(page.Has(kKeepMessage));
  EXPECT_EQ(Saves(), 0u);
}

TEST_F(ForwardPage, NoOrdinaryAddressTurnsMailKeepingOn) {
  // The first post in each round checks the confirmation page; the second post, with confirm,
  // checks what is stored.
  for (const std::string mobiles : {"", "m@c.jp 30"}) {
    // An address field with only a line break still counts as empty, so the keep notice appears
    // and the box is forced on.
    Response page = browser_.Post("/forward", {{"addressesStr", "\n"}, {"mobileAddressesSizesStr", mobiles}});
    ASSERT_EQ(page.status, 200) << page.body;
    EXPECT_TRUE(page.Has(kKeepMessage)) << mobiles;
    EXPECT_TRUE(page.Has("name=\"forward.Local\" value=\"true\"")) << mobiles;

    Response r =
        browser_.Post("/forward", {{"addressesStr", ""}, {"mobileAddressesSizesStr", mobiles}, {"confirm", "1"}});
    ASSERT_EQ(r.status, 302);
    // Local keeping is stored even though forward.Local was not posted with confirm, and the
    // procmail line is added only when there is a mobile target.
    EXPECT_EQ(Stored(".forward"), mobiles.empty() ? "\\1001\n" : "\\1001\n" + kProcmailLine + "\n");
  }
}

TEST_F(ForwardPage, ConfirmedPostStoresAndShowsTheNewSettings) {
  Store("old@x.jp\n");
  Response page = PostAndFollow({{"forward.Local", "true"},
                                 {"addressesStr", "a@x.jp  Taro Yamada\r\nb@x.jp"},
                                 {"mobileAddressesSizesStr", "m@c.jp\r\n"},
                                 {"confirm", "1"}});
  // CRLF input is stored with LF, the names are dropped, and the old address is replaced.
  EXPECT_EQ(Stored(".forward"), "\\1001\na@x.jp\nb@x.jp\n" + kProcmailLine + "\n");
  // A mobile target with no size is written with the default cap of 100.
  EXPECT_NE(Stored(".procmailrc").find("\n\n:0\n" + Delivery("100", "m", "c.jp")), std::string::npos)
      << Stored(".procmailrc");
  EXPECT_TRUE(page.Has("転送設定を変更しました。"));
  EXPECT_TRUE(BoxChecked(page));
  EXPECT_EQ(TextArea(page, "addressesStr"), "a@x.jp\nb@x.jp");
  // The page shows the saved settings as read back, each mobile target with its size.
  EXPECT_EQ(TextArea(page, "mobileAddressesSizesStr"), "m@c.jp 100\n");
}

// A failed save reads the files back to tell what it left, and keeps the
// typing for a retry.
TEST_F(ForwardPage, FailedSaveSaysWhatChangedAndKeepsTheTyping) {
  Store("\\1001\nold@x.jp\n");
  // Saving stops at the failed .procmailrc save, and .forward still holds its old text, so the
  // message says nothing was changed.
  Fail("save .procmailrc");
  testsupport::LogCapture log;
  Response post = browser_.Post("/forward", {{"forward.Local", "true"}, {"addressesStr", "new@x.jp"}, {"confirm", "1"}});
  ASSERT_EQ(post.status, 302);
  const std::string id = Header(post, "X-Request-Id");
  ASSERT_EQ(id.size(), 12u);
  Response page = browser_.Get(post.location);
  EXPECT_TRUE(page.Has("転送設定の変更に失敗しました。(お問い合わせ番号: " + id + ") 変更は行われていません。"))
      << page.body;
  EXPECT_FALSE(page.Has("disk full"));
  // The runner's lines of that request: the failure and the command's stderr.
  EXPECT_TRUE(LoggedUnder(log, id, "Proc: ssh-command-local failed: exit status 1"));
  EXPECT_TRUE(LoggedUnder(log, id, "disk full"));
  EXPECT_TRUE(BoxChecked(page));
  EXPECT_EQ(TextArea(page, "addressesStr"), "new@x.jp");
  EXPECT_EQ(TextArea(page, "mobileAddressesSizesStr"), "");
  EXPECT_EQ(Stored(".forward"), "\\1001\nold@x.jp\n");

  // The mail host gone altogether: the files cannot be read back either, and
  // the save's own message stays first.
  Fail("save .procmailrc\nload .forward");
  post = browser_.Post("/forward", {{"forward.Local", "true"}, {"addressesStr", "new@x.jp"}, {"confirm", "1"}});
  ASSERT_EQ(post.status, 302);
  page = browser_.Get(post.location);
  EXPECT_TRUE(page.Has("転送設定の変更に失敗しました。(お問い合わせ番号: " + Header(post, "X-Request-Id") +
                       ") 変更の一部が反映されている可能性があります。転送設定のページで現在の設定を確かめてください。 "
                       "現在の転送設定の取得に失敗しました。(お問い合わせ番号: " + Header(page, "X-Request-Id") + ")"))
      << page.body;
  EXPECT_EQ(TextArea(page, "addressesStr"), "new@x.jp");
}

TEST_F(ForwardPage, CancelRedirectsWithoutCheckingOrMessages) {
  Store("\\1001\nstored@x.jp\n");
  // A post with cancel is neither checked nor saved, even when it also carries invalid text or
  // confirm.
  for (const Form& form : {Form{{"addressesStr", "bad"}, {"mobileAddressesSizesStr", "|x@y.jp"}, {"cancel", "1"}},
                           Form{{"addressesStr", "a@x.jp"}, {"confirm", "1"}, {"cancel", "1"}}}) {
    Response page = PostAndFollow(form);
    // No flash message or field error appears, and the stored settings are shown.
    EXPECT_FALSE(page.Has("message--")) << page.body;
    EXPECT_FALSE(page.Has("field-error"));
    EXPECT_TRUE(BoxChecked(page));
    EXPECT_EQ(TextArea(page, "addressesStr"), "stored@x.jp");
  }
  EXPECT_EQ(Saves(), 0u);
}

}  // namespace

namespace {

// A post whose typing would not survive in the flash cookie comes back as
// the forwarding page itself, with the errors and every line as typed.
TEST_F(ForwardPage, TypingTooLongForTheFlashCookieComesBackWithoutARedirect) {
  Store("\\1001\n");
  std::string addresses;
  // Three hundred addresses make the posted text too long to carry in the flash cookie.
  for (int i = 0; i < 300; ++i) addresses += "forward" + std::to_string(i) + "@example.com\n";
  addresses += "not-an-address\n";
  Response page = browser_.Post("/forward", {{"forward.Local", "true"}, {"addressesStr", addresses},
                                             {"mobileAddressesSizesStr", ""}});
  // The errors and the typed text come back on this response with status 200 instead of a
  // redirect.
  ASSERT_EQ(page.status, 200) << page.location;
  EXPECT_TRUE(page.Has("転送先に不正なメールアドレスが含まれています。(not-an-address)"));
  EXPECT_EQ(TextArea(page, "addressesStr"), addresses);
  EXPECT_TRUE(BoxChecked(page));
  EXPECT_TRUE(page.Has("現在の設定"));  // the stored settings, as the page always shows them
  EXPECT_EQ(Saves(), 0u);
  // Nothing was kept for a later request.
  Response later = browser_.Get("/forward");
  EXPECT_FALSE(later.Has("not-an-address"));
}

}  // namespace
