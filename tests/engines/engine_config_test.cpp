// Settings and secret files of the engines' commands.
#include "common/engine_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "support/temp_dir.h"

namespace engines {
namespace {

using testsupport::TempDir;

// Writes the text, then sets the exact mode with chmod, so the umask has no say; the ofstream is a
// temporary, so it is closed and flushed before chmod runs.
void Write(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream(path) << text;
  ::chmod(path.c_str(), mode);
}

TEST(EngineConfigTest, ReadsItsSectionWithQuotesRemoved) {
  TempDir dir;
  const std::string conf = dir.path() + "/engines.conf";
  // The file holds two sections, and only the mailman3 keys must come back; the url is quoted in
  // the file and must arrive without its quotes.
  Write(conf, "[ldap]\nuri = ldap://x\n[mailman3]\nurl = \"http://127.0.0.1:8001/3.1\"\ntimeout = 7\n", 0644);
  ::setenv("MAILWEB_ENGINES_CONF", conf.c_str(), 1);
  Section s;
  ASSERT_TRUE(LoadSection("mailman3", &s).ok());
  EXPECT_EQ(s.Get("url", ""), "http://127.0.0.1:8001/3.1");
  EXPECT_EQ(s.GetInt("timeout", 3), 7);
  EXPECT_EQ(s.GetInt("missing", 3), 3);
  // uri lives under [ldap], so a mailman3 load must not see it.
  EXPECT_FALSE(s.Find("uri"));  // another section's key

  // A section the file lacks is an error, and its message names that section in brackets.
  platform::Status st = LoadSection("mailhost", &s);
  EXPECT_FALSE(st.ok());
  EXPECT_NE(st.message().find("[mailhost]"), std::string::npos);
  ::unsetenv("MAILWEB_ENGINES_CONF");
  // With the variable unset, loading fails with exactly this message.
  EXPECT_EQ(LoadSection("mailman3", &s).message(), "MAILWEB_ENGINES_CONF is not set");
}

TEST(EngineConfigTest, SecretFilesMustBeTheOwnersAlone) {
  TempDir dir;
  const std::string path = dir.path() + "/secret";
  std::string secret;
  Write(path, "s3cret\n", 0600);
  ASSERT_TRUE(ReadSecretFile(path, &secret).ok());
  EXPECT_EQ(secret, "s3cret");
  // These modes give group read, other read and group write; each must be refused, with the chmod
  // 600 hint in the message.
  for (mode_t open : {0640, 0604, 0620}) {
    ::chmod(path.c_str(), open);
    platform::Status st = ReadSecretFile(path, &secret);
    EXPECT_FALSE(st.ok()) << std::oct << open;
    EXPECT_NE(st.message().find("chmod 600"), std::string::npos);
  }
  EXPECT_FALSE(ReadSecretFile("", &secret).ok());
  EXPECT_FALSE(ReadSecretFile(dir.path(), &secret).ok());  // a directory
}

}  // namespace
}  // namespace engines
