// The text-cutting program's copy: a table of messages as mail clients
// write them, each read back with GMime; the program's exit statuses.
#include "cut_mail_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parsed_copy.h"
#include "support/daemons.h"
#include "utf8_text.h"

namespace {

using testsupport::Base64;
using testsupport::Encode;
using testsupport::ParseCopy;
using testsupport::ParsedCopy;

// MAILWEB_BINARY_DIR is a string literal joined to the suffix at compile time, so the program run
// by the exit-status test is the one from the current build folder.
const std::string kProgram = MAILWEB_BINARY_DIR "/engines/mailhost/cut-mail-text";

// Mixes kana, kanji, full-width digits and circled numbers; the Shift_JIS row encodes it as CP932,
// whose extensions hold the circled numbers, so the copy must map them back to the same UTF-8
// text.
const std::string kJapanese = "こんにちは、山田です。明日の会議は１０時からです。①②③よろしく";

// The From display name is an ISO-2022-JP base64 encoded word, and `extra` lines go just before
// Content-Type. The block ends with the Content-Type line and has no blank line, so each caller
// appends "\n" before the body; NoBody uses it alone.
std::string Head(const std::string& content_type, const std::string& extra = "") {
  return "From: =?ISO-2022-JP?B?" + Base64(Encode("山田 太郎", "ISO-2022-JP")) +
         "?= <taro@example.org>\n"
         "To: hanako@example.ac.jp\n"
         "Subject: test\n"
         "Date: Tue, 2 Jan 2024 09:30:00 +0900\n"
         "Message-ID: <m1@example.org>\n"
         "MIME-Version: 1.0\n" +
         extra + "Content-Type: " + content_type + "\n";
}

// One table row: the input message, the character limit given to CutMailText, the text expected
// once the copy's base64 body is decoded, and optionally the expected decoded Subject.
struct Case {
  std::string name;
  std::string message;
  size_t size = 1000;
  std::string text;     // the copy's whole text
  std::string subject;  // "" : not checked
};

// Expected texts show each cut. For example, size 2 on 日本語のテキスト keeps 日本, and a mixed message with
// one text part and two other parts gets a note counting the two dropped parts after its text.
std::vector<Case> Cases() {
  // HtmlOnly expects head, title, style, script and comment content gone, entities decoded (&nbsp;
  // to a space, numeric ones to ①②), and block ends and <br> turned into line breaks.
  const std::string html =
      "<html><head><title>T</title><style>p { color: red }</style></head><body>"
      "<script>alert('x')</script><p>山田&nbsp;です&amp;&lt;ok&gt;&#x2460;&#9313;</p>"
      "<div>一行目<br>二行目</div><!-- hidden --><p>Tom &quot;&copy;&quot;</p></body></html>";
  // Rows cover charsets detected from undeclared bytes, text/plain preferred in alternatives, the
  // HTML charset taken from a meta tag, and the attachment note kept even at size 0. They also
  // cover cuts counting characters, size_t(-1) as no limit, trimmed blank lines, CRLF turned into
  // LF, text kept from broken input, and unconvertible bytes becoming U+FFFD.
  return {
      {"Iso2022Jp",
       Head("text/plain; charset=ISO-2022-JP", "Content-Transfer-Encoding: 7bit\n") + "\n" +
           Encode("こんにちは、山田です。", "ISO-2022-JP") + "\n",
       1000, "こんにちは、山田です。\n"},
      {"ShiftJisWithWindowsCharacters",
       Head("text/plain; charset=Shift_JIS", "Content-Transfer-Encoding: 8bit\n") + "\n" +
           Encode(kJapanese, "CP932") + "\n",
       1000, kJapanese + "\n"},
      {"EucJpBase64",
       Head("text/plain; charset=EUC-JP", "Content-Transfer-Encoding: base64\n") + "\n" +
           Base64(Encode("日本語のメール", "EUC-JP")) + "\n",
       1000, "日本語のメール\n"},
      {"Utf8QuotedPrintable",
       Head("text/plain; charset=UTF-8", "Content-Transfer-Encoding: quoted-printable\n") +
           "\n=E6=97=A5=E6=9C=AC soft=\nbreak\n",
       1000, "日本 softbreak\n"},
      {"UndeclaredShiftJis",
       "From: taro@example.org\nSubject: x\n\n" + Encode("シフトJISです", "CP932") + "\n", 1000,
       "シフトJISです\n"},
      {"UndeclaredIso2022Jp", "From: taro@example.org\nSubject: x\n\n" + Encode("ジス", "ISO-2022-JP") + "\n", 1000,
       "ジス\n"},
      {"AlternativePrefersPlain",
       Head("multipart/alternative; boundary=\"b1\"") +
           "\n--b1\nContent-Type: text/html; charset=UTF-8\n\n<p>HTML版</p>\n"
           "--b1\nContent-Type: text/plain; charset=UTF-8\n\nテキスト版\n--b1--\n",
       1000, "テキスト版\n"},
      {"HtmlOnly", Head("text/html; charset=UTF-8") + "\n" + html + "\n", 1000,
       "山田 です&<ok>①②\n\n一行目\n二行目\n\nTom \"©\"\n"},
      {"HtmlCharsetFromMeta",
       Head("text/html") + "\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=Shift_JIS\">" +
           Encode("<p>メタ</p>", "CP932") + "\n",
       1000, "メタ\n"},
      {"AttachmentDropped",
       Head("multipart/mixed; boundary=\"m\"") +
           "\n--m\nContent-Type: text/plain; charset=UTF-8\n\n本文\n"
           "--m\nContent-Type: application/pdf; name=\"a.pdf\"\nContent-Disposition: attachment; filename=\"a.pdf\"\n"
           "Content-Transfer-Encoding: base64\n\nJVBERi0xLjQK\n"
           "--m\nContent-Type: image/png\nContent-Transfer-Encoding: base64\n\niVBORw0KGgo=\n--m--\n",
       1000, "本文\n[添付ファイル2件省略]\n"},
      {"RelatedKeepsOnlyItsRoot",
       Head("multipart/related; boundary=\"r\"") +
           "\n--r\nContent-Type: text/html; charset=UTF-8\n\n<p>画像つき<img src=\"cid:i\"></p>\n"
           "--r\nContent-Type: image/png\nContent-ID: <i>\n\nxx\n--r--\n",
       1000, "画像つき\n"},
      {"CutInsideMultiByteText", Head("text/plain; charset=UTF-8") + "\n日本語のテキスト\n", 2, "日本\n"},
      {"CutCountsCharactersNotBytes", Head("text/plain; charset=UTF-8") + "\naé日🎌z\n", 4, "aé日🎌\n"},
      {"SizeZero", Head("text/plain; charset=UTF-8") + "\n本文\n", 0, ""},
      {"SizeZeroKeepsTheAttachmentNote",
       Head("multipart/mixed; boundary=\"m\"") +
           "\n--m\nContent-Type: text/plain\n\ntext\n--m\nContent-Type: application/zip\n\nPK\n--m--\n",
       0, "[添付ファイル1件省略]\n"},
      {"HugeSize", Head("text/plain; charset=UTF-8") + "\n一\n\n二\n", static_cast<size_t>(-1), "一\n\n二\n"},
      {"BlankLinesAtTheEndsTrimmed", Head("text/plain; charset=UTF-8") + "\n\n\n  本文\n\n\n", 1000, "本文\n"},
      {"CrLfLineEnds", Head("text/plain; charset=UTF-8") + "\r\n一行\r\n二行\r\n", 1000, "一行\n二行\n"},
      {"NoBody", Head("text/plain; charset=UTF-8"), 1000, ""},
      {"MultipartWithoutBoundaryKeepsItsText", Head("multipart/mixed") + "\n中身のテキスト\n", 1000,
       "中身のテキスト\n"},
      {"MultipartWithoutClosingBoundary",
       Head("multipart/mixed; boundary=\"m\"") + "\n--m\nContent-Type: text/plain; charset=UTF-8\n\n途切れた\n",
       1000, "途切れた\n"},
      {"BrokenBase64StillGivesText",
       Head("text/plain; charset=UTF-8", "Content-Transfer-Encoding: base64\n") + "\n" +
           Base64("壊れた") + "!!**\n",
       1000, "壊れた\n"},
      {"UnknownCharsetInvalidBytesBecomeReplacement",
       Head("text/plain; charset=x-unknown") + "\nok\xff\xfe\n", 1000, "ok\xEF\xBF\xBD\xEF\xBF\xBD\n"},
      {"NotMimeAtAll", "just some text\nwithout any header\n", 1000, "just some text\nwithout any header\n"},
      {"MboxFromLineSkipped", "From taro@example.org Mon Jan  1 00:00:00 2024\n" +
           Head("text/plain; charset=UTF-8") + "\n本文\n", 1000, "本文\n"},
      {"ControlCharactersDropped", Head("text/plain; charset=UTF-8") + "\na\x01\x1b[31mb\x7f\n", 1000, "a[31mb\n"},
      {"EncodedWordSubject",
       "From: taro@example.org\nSubject: =?ISO-2022-JP?B?" + Base64(Encode("会議の件", "ISO-2022-JP")) +
           "?= =?Shift_JIS?B?" + Base64(Encode("について", "CP932")) + "?=\n\nx\n",
       1000, "x\n", "会議の件について"},
      {"RawUtf8Subject", "From: taro@example.org\nSubject: 生のUTF-8件名\n\nx\n", 1000, "x\n", "生のUTF-8件名"},
      {"RawIso2022JpSubject",
       "From: taro@example.org\nSubject: " + Encode("ジスの件名", "ISO-2022-JP") + "\n\nx\n", 1000, "x\n",
       "ジスの件名"},
  };
}

// Each Case becomes its own test, named by Case::name through the generator passed to
// INSTANTIATE_TEST_SUITE_P below.
class CutMailTextCase : public testing::TestWithParam<Case> {};

TEST_P(CutMailTextCase, CopyReadsBack) {
  const Case& c = GetParam();
  // Runs the cut in-process, so a failure prints the whole copy through the `<< copy` messages.
  std::string copy = cut_text::CutMailText(c.message, c.size);
  ParsedCopy parsed = ParseCopy(copy);
  // ASSERT ends the row when GMime finds no message, since the checks after it would read the
  // fields of an empty ParsedCopy.
  ASSERT_TRUE(parsed.parsed) << copy;
  EXPECT_EQ(parsed.text, c.text) << copy;
  EXPECT_EQ(parsed.content_type, "text/plain; charset=UTF-8");
  EXPECT_EQ(parsed.Get("Content-Transfer-Encoding"), "base64");
  // An empty expected subject means the row does not check it.
  if (!c.subject.empty()) {
    EXPECT_EQ(parsed.Get("Subject"), c.subject) << parsed.raw_head;
  }
  // Written for 7-bit transport: the header block is ASCII, lines are short.
  for (char ch : copy) ASSERT_TRUE(static_cast<unsigned char>(ch) < 0x80) << copy;
  // Splits on '\n' and allows at most 78 bytes between breaks; a last segment without '\n' is
  // measured up to the end of the copy.
  size_t start = 0;
  while (start < copy.size()) {
    size_t end = copy.find('\n', start);
    if (end == std::string::npos) end = copy.size();
    EXPECT_LE(end - start, 78u) << copy.substr(start, end - start);
    start = end + 1;
  }
}

// The generator makes names such as Messages/CutMailTextCase.Iso2022Jp, so each Case::name must be
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Messages, CutMailTextCase, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// Checks which fields survive. From is re-encoded as a UTF-8 encoded word with the same name and
// address, and To, Reply-To with its quoted comma, and Message-ID are kept. The Date comes back
// with its day padded to two digits, each X-Loop line is kept in order, and Received and Cc are
// dropped.
TEST(CutMailText, KeepsSenderDateIdsAndLoopGuard) {
  std::string message = Head("text/plain; charset=UTF-8", "Reply-To: \"Yamada, T.\" <reply@example.org>\n") +
                        "Received: from x by y\nCc: many@example.org\n"
                        "X-Loop: hanako@example.ac.jp\nX-Loop: other@example.ac.jp\n\nbody\n";
  // The limit of 10 exceeds the four-character body, so only the header fields are under test.
  ParsedCopy copy = ParseCopy(cut_text::CutMailText(message, 10));
  EXPECT_EQ(copy.from_name, "山田 太郎");
  EXPECT_EQ(copy.from_addr, "taro@example.org");
  EXPECT_NE(copy.raw_head.find("From: =?UTF-8?B?"), std::string::npos) << copy.raw_head;
  EXPECT_EQ(copy.Get("To"), "hanako@example.ac.jp");
  EXPECT_EQ(copy.Get("Reply-To"), "\"Yamada, T.\" <reply@example.org>");
  EXPECT_EQ(copy.Get("Date"), "Tue, 02 Jan 2024 09:30:00 +0900");
  EXPECT_EQ(copy.Get("Message-ID"), "<m1@example.org>");
  EXPECT_EQ(copy.All("X-Loop"), (std::vector<std::string>{"hanako@example.ac.jp", "other@example.ac.jp"}));
  // formail's guard line stays matchable by the recipe's "^X-Loop: user@domain".
  EXPECT_NE(copy.raw_head.find("\nX-Loop: hanako@example.ac.jp\n"), std::string::npos) << copy.raw_head;
  // Get returns "" for an absent field, so these two show that Received and Cc are not copied.
  EXPECT_EQ(copy.Get("Received"), "");
  EXPECT_EQ(copy.Get("Cc"), "");
}

// 30 repetitions of a four-character subject give 120 characters (360 UTF-8 bytes), too long for
// one line. The checks are that it decodes back unchanged and that the field begins with a UTF-8 B
// encoded word.
TEST(CutMailText, LongSubjectIsFoldedIntoUtf8EncodedWords) {
  std::string subject;
  for (int i = 0; i < 30; ++i) subject += "長い件名";
  std::string message = "From: a@example.org\nSubject: =?UTF-8?B?" + Base64(subject) + "?=\n\nx\n";
  ParsedCopy copy = ParseCopy(cut_text::CutMailText(message, 10));
  EXPECT_EQ(copy.Get("Subject"), subject);
  EXPECT_EQ(copy.raw_head.find("Subject: =?UTF-8?B?"), copy.raw_head.find("Subject:")) << copy.raw_head;
}

// CR LF decoded from a B word in From and from a Q word in Subject must stay inside that field.
// The copy has no Bcc field, the subject reads with the break as one space, and the From address
// is the one in angle brackets.
TEST(CutMailText, DecodedLineBreaksCannotAddHeaderFields) {
  std::string message = "From: =?UTF-8?B?" + Base64("Eve\r\nBcc: victim@example.org") +
                        "?= <eve@example.org>\nSubject: =?UTF-8?Q?hi=0D=0ABcc:_victim@example.org?=\n\nx\n";
  ParsedCopy copy = ParseCopy(cut_text::CutMailText(message, 10));
  EXPECT_EQ(copy.All("Bcc").size(), 0u) << copy.raw_head;
  EXPECT_EQ(copy.Get("Subject"), "hi Bcc: victim@example.org");
  EXPECT_EQ(copy.from_addr, "eve@example.org");
}

// A text/plain alternative holding only blanks counts as empty, so the HTML alternative is used
// instead.
TEST(CutMailText, HtmlWhenPlainAlternativeIsEmpty) {
  std::string message = Head("multipart/alternative; boundary=\"b\"") +
                        "\n--b\nContent-Type: text/plain\n\n  \n--b\nContent-Type: text/html\n\n<b>太字</b>\n--b--\n";
  EXPECT_EQ(ParseCopy(cut_text::CutMailText(message, 100)).text, "太字\n");
}

// Limits 0 to 5 on four characters of 1, 2, 3 and 4 bytes. Each prefix ends on a character
// boundary, and a limit past the end (5) returns the whole string. CountChars gives 4 for these 10
// bytes.
TEST(CutText, CutCharsNeverSplitsACharacter) {
  const std::string text = "aé日🎌";  // 1, 2, 3 and 4 bytes
  const std::vector<std::string> want = {"", "a", "aé", "aé日", "aé日🎌", "aé日🎌"};
  for (size_t n = 0; n < want.size(); ++n) EXPECT_EQ(cut_text::CutChars(text, n), want[n]) << n;
  EXPECT_EQ(cut_text::CountChars(text), 4u);
}

// One run of the built program: its arguments, a shell redirection, and the expected exit status.
struct RunCase {
  std::vector<std::string> args;
  std::string shell_redirect;  // appended to the command line
  int status;
};

// One numeric argument exits 0, including 0 and a value beyond 64 bits. No argument, two
// arguments, a negative, non-numeric or empty one, a full output device or a closed standard input
// must give a non-zero status.
TEST(CutMailTextProgram, ExitStatuses) {
  const std::vector<RunCase> cases = {
      {{"10"}, "", 0},
      {{"0"}, "", 0},
      {{"99999999999999999999999"}, "", 0},
      {{}, "", 75},
      {{"10", "20"}, "", 75},
      {{"-1"}, "", 75},
      {{"abc"}, "", 75},
      {{""}, "", 75},
      {{"10"}, " >/dev/full", 75},  // write error
      {{"10"}, " <&-", 75},         // no standard input
  };
  for (const auto& c : cases) {
    // The program goes in as $0 and the arguments as quoted $1..$n, so an empty argument still
    // reaches the program; exec hands the shell's place, and its status, to the program.
    std::string line = "exec \"$0\"";
    for (size_t i = 0; i < c.args.size(); ++i) line += " \"$" + std::to_string(i + 1) + "\"";
    line += c.shell_redirect;
    std::vector<std::string> argv = {"/bin/sh", "-c", line, kProgram};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // Every run reads the same minimal message on standard input.
    testsupport::CommandResult r = testsupport::RunCommand(argv, "Subject: x\n\nbody\n");
    EXPECT_EQ(r.status, c.status) << line << ": " << r.err;
    // Success must write a copy to standard output; a failure must explain itself on standard
    // error.
    if (c.status == 0) {
      EXPECT_NE(r.out.find("Content-Type: text/plain; charset=UTF-8"), std::string::npos);
    } else {
      EXPECT_NE(r.err, "") << line;
    }
  }
}

}  // namespace
