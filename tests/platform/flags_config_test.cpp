/*
 * Tests ParseFlags, BaseDirectory and LoadConfig. ParseFlags returns an outcome of run, help or
 * error, together with the parsed flags or a message; the help and every error message carry the
 * usage text of all four flags. LoadConfig fills a Config from an app.conf-style file, letting the
 * section named by the run mode override keys set before any section. Config's integer getter
 * returns no value for anything that is not a plain integer.
 */
#include <gtest/gtest.h>

#include "platform/config.h"
#include "platform/flags.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

using Outcome = FlagsResult::Outcome;

TEST(Flags, AcceptsBothDashFormsAndBothValueForms) {
  // Single and double dashes both work, with the value either after "=" or as the next argument.
  auto r = ParseFlags({"-runMode", "dev", "--port=8080", "--importPath", "app", "-srcPath=/src"});
  ASSERT_EQ(r.outcome, Outcome::kRun);
  EXPECT_EQ(r.flags.run_mode, "dev");
  EXPECT_EQ(r.flags.port, 8080);
  EXPECT_EQ(r.flags.import_path, "app");
  EXPECT_EQ(r.flags.src_path, "/src");
}

TEST(Flags, StopsAtTheFirstArgumentThatIsNoFlag) {
  // Parsing ends at "extra" without an error, so the unknown "-bogus" after it is never examined.
  auto r = ParseFlags({"-port", "1", "extra", "-bogus"});
  ASSERT_EQ(r.outcome, Outcome::kRun);
  EXPECT_EQ(r.flags.port, 1);
}

TEST(Flags, FailuresAndHelp) {
  struct Case {
    std::vector<std::string> args;
    Outcome outcome;
    std::string reason;  // first line of the message
  };
  // A trailing non-digit makes the whole port value invalid instead of parsing a numeric prefix.
  const Case cases[] = {
      {{"-h"}, Outcome::kHelp, "Usage of mailweb:"},
      {{"--help"}, Outcome::kHelp, "Usage of mailweb:"},
      {{"-verbose"}, Outcome::kError, "flag provided but not defined: -verbose"},
      {{"-port", "abc"}, Outcome::kError, "invalid value \"abc\" for flag -port: parse error"},
      {{"-port=9000x"}, Outcome::kError, "invalid value \"9000x\" for flag -port: parse error"},
      {{"-runMode"}, Outcome::kError, "flag needs an argument: -runMode"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    auto r = ParseFlags(c.args);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.message.substr(0, r.message.find('\n')), c.reason);
    // Every failure and the help show the four flags with their help texts.
    for (const char* text : {"-runMode string", "Run mode.", "-port int", "By default, read from app.conf",
                             "-importPath string", "Import path for the app.", "-srcPath string",
                             "Path to the source root."}) {
      EXPECT_NE(r.message.find(text), std::string::npos) << text;
    }
  }
}

TEST(Flags, BaseDirectory) {
  // Brace order is run mode, port, import path, source path. The import path is joined under the
  // source path when both are set and used alone without one, and "." is returned when both are
  // empty.
  EXPECT_EQ(BaseDirectory({"", 0, "app", "/src"}), "/src/app");
  EXPECT_EQ(BaseDirectory({"", 0, "app", ""}), "app");
  EXPECT_EQ(BaseDirectory({"", 0, "", ""}), ".");
}

class ConfigTest : public ::testing::Test {
 protected:
  // Writes the text to app.conf and loads it for the given mode; a load failure fails the test,
  // but the Config is still returned.
  Config Load(const std::string& text, const std::string& mode) {
    std::string path = dir_.Write("app.conf", text);
    Config c;
    Status s = LoadConfig(path, mode, &c);
    EXPECT_TRUE(s.ok()) << s.message();
    return c;
  }
  testsupport::TempDir dir_;
};

TEST_F(ConfigTest, QuotesCommentsAndRunModeSections) {
  const std::string text =
      "# comment\n"
      "; another comment\n"
      "app.auth.realm = \"Staff Mail\"\n"
      "http.port = 9000\n"
      "plain = a \"b\" c\n"
      "[dev]\n"
      "http.port = 9001\n"
      "dev.only = yes\n"
      "[prod]\n"
      "http.port = 80\n";
  // Quotes around a whole value are stripped, while inner ones in a "b" c stay. Lines starting
  // with "#" or ";" are comments. In mode dev, [dev] overrides http.port to 9001 and adds
  // dev.only, and [prod] is ignored; with an empty mode only the keys above the first section
  // apply.
  Config dev = Load(text, "dev");
  EXPECT_EQ(dev.String("app.auth.realm"), "Staff Mail");
  EXPECT_EQ(dev.String("plain"), "a \"b\" c");
  EXPECT_EQ(dev.Int("http.port"), 9001);
  EXPECT_EQ(dev.String("dev.only"), "yes");

  Config none = Load(text, "");
  EXPECT_EQ(none.Int("http.port"), 9000);
  EXPECT_FALSE(none.String("dev.only").has_value());
}

TEST_F(ConfigTest, IntegersAreStrict) {
  // Only an optional sign and digits in range parse. "12abc", an empty value, "1.5", a number past
  // the range and a quoted " 3" all give no value, like a missing key, and IntOr then falls back
  // to its default.
  Config c = Load(
      "a = 300\nb = -5\nc = +7\nd = 12abc\ne = \nf = 1.5\ng = 99999999999999999999\nh = \" 3\"\n", "");
  EXPECT_EQ(c.Int("a"), 300);
  EXPECT_EQ(c.Int("b"), -5);
  EXPECT_EQ(c.Int("c"), 7);
  for (const char* absent : {"d", "e", "f", "g", "h", "missing"}) {
    EXPECT_FALSE(c.Int(absent).has_value()) << absent;
  }
  EXPECT_EQ(c.IntOr("d", 300), 300);
}

TEST_F(ConfigTest, MissingFileGivesDefaultsAndBadFileFails) {
  Config c;
  // A missing file is no error and leaves the defaults in place.
  EXPECT_TRUE(LoadConfig(dir_.path() + "/none.conf", "", &c).ok());
  EXPECT_EQ(c.StringOr("app.auth.type", "form"), "form");

  std::string bad = dir_.Write("bad.conf", "ok = 1\nthis line has no equals sign\n");
  // A line without "=" fails the load, and the message carries ":2:", the position of the bad line
  // in the file.
  Status s = LoadConfig(bad, "", &c);
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.message().find(":2:"), std::string::npos) << s.message();
}

}  // namespace
}  // namespace platform
