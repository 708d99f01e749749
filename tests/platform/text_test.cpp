// The shared text helpers, and the Accept-Encoding reading built on them.
#include <gtest/gtest.h>

#include "platform/compression.h"
#include "platform/multipart.h"
#include "platform/numbers.h"
#include "platform/text.h"

namespace platform {
namespace {

TEST(Text, SplitJoinTrim) {
  using V = std::vector<std::string_view>;
  // Empty fields between separators are kept, and empty input yields one empty field rather than
  // none.
  EXPECT_EQ(Split("a,,b", ','), (V{"a", "", "b"}));
  EXPECT_EQ(Split("", ','), (V{""}));
  EXPECT_EQ(Join({"a", "b", "c"}, ", "), "a, b, c");
  EXPECT_EQ(Join({}, ","), "");
  EXPECT_EQ(Trim(" \t a b \r\n"), "a b");
  EXPECT_EQ(Trim("   "), "");
  // TrimBlanks strips spaces and tabs but keeps the newline, unlike Trim.
  EXPECT_EQ(TrimBlanks("\t a\n "), "a\n");
}

TEST(Text, PercentEncodingRoundTripsAndKeepsBrokenEscapes) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // Every byte value from 0 to 255 survives encoding followed by decoding.
  EXPECT_EQ(PercentDecode(PercentEncode(all), false), all);
  EXPECT_EQ(PercentEncode("a b/&~"), "a%20b%2F%26~");
  // The second argument turns '+' into a space; without it, '+' is kept.
  EXPECT_EQ(PercentDecode("a+b%2fc", true), "a b/c");
  EXPECT_EQ(PercentDecode("a+b", false), "a+b");
  // A '%' without two hex digits after it is copied as it stands.
  EXPECT_EQ(PercentDecode("100%", false), "100%");
  EXPECT_EQ(PercentDecode("%zz%4", false), "%zz%4");
}

TEST(Numbers, SignsDigitsAndRange) {
  struct Case {
    const char* in;
    std::optional<int64_t> exact, saturating;
  };
  const Case cases[] = {
      {"42", 42, 42},        {"+7", 7, 7},    {"-0", 0, 0},           {"", {}, {}},
      {"+", {}, {}},         {"-", {}, {}},   {"+-1", {}, {}},        {"--1", {}, {}},
      {" 42", {}, {}},       {"4x", {}, {}},  {"0x10", {}, {}},
      {"99999999999999999999", {}, INT64_MAX}, {"-99999999999999999999", {}, INT64_MIN},
  };
  for (const Case& c : cases) {
    // The exact parser rejects values beyond the int64 range. The saturating one clamps such
    // values to the nearest limit but rejects the same malformed inputs, such as a leading space
    // or a 0x prefix.
    EXPECT_EQ(ParseInt64(c.in), c.exact) << c.in;
    EXPECT_EQ(ParseInt64Saturating(c.in), c.saturating) << c.in;
  }
}

TEST(Compression, AcceptEncodingWeights) {
  EXPECT_TRUE(AcceptsGzip("gzip"));
  // Coding names match regardless of case, and a q=0 weight turns gzip down.
  EXPECT_TRUE(AcceptsGzip("br, GZIP;q=0.5"));
  EXPECT_TRUE(AcceptsGzip("*"));
  EXPECT_FALSE(AcceptsGzip("gzip;q=0"));
  EXPECT_FALSE(AcceptsGzip("br, deflate"));
  EXPECT_FALSE(AcceptsGzip(""));
}

TEST(Multipart, FieldsInOrderAndNothingWithoutABoundary) {
  const std::string body =
      "--XY\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n"
      "--XY\r\nContent-Disposition: form-data; name=\"b\"; filename=\"f.txt\"\r\nContent-Type: text/plain\r\n\r\n"
      "line\r\nmore\r\n--XY--\r\n";
  // The second value keeps its inner CRLF; the CRLF before the next delimiter is not part of it.
  EXPECT_EQ(ParseMultipart("multipart/form-data; boundary=XY", body), (Pairs{{"a", "1"}, {"b", "line\r\nmore"}}));
  EXPECT_EQ(ParseMultipart("multipart/form-data; boundary=\"XY\"", body).size(), 2u);
  EXPECT_TRUE(ParseMultipart("multipart/form-data", body).empty());
  // The first 62 bytes end three bytes into the second part's headers, so only field a comes out.
  EXPECT_EQ(ParseMultipart("multipart/form-data; boundary=XY", body.substr(0, 62)).size(), 1u);  // the part before the cut
}

}  // namespace
}  // namespace platform
