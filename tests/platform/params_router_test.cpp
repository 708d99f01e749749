/*
 * Exercise the request helpers: form decoding into Params, where each name keeps every value in
 * arrival order and binders read the first; a Router parsed from a text table that matches method
 * and path and builds paths back from an action; signed cookies with their header parsing and
 * Set-Cookie text; and the URL-safe and standard Base64 codecs. Each test builds its own objects,
 * so none depends on another.
 */
#include <gtest/gtest.h>

#include "platform/base64.h"
#include "platform/cookies.h"
#include "platform/params.h"
#include "platform/router.h"

namespace platform {
namespace {

TEST(Params, FirstValueWinsAndEncodingIsDecoded) {
  Params p;
  // "c" without "=" gets an empty value, "+" becomes a space and "%21" a "!", and the second call
  // appends "3" after the values already held.
  AddFormEncoded("a=1&b=x+y%21&a=2&&c&d=", &p);
  AddFormEncoded("a=3", &p);
  EXPECT_EQ(BindText(p, "a"), "1");
  EXPECT_EQ(p["a"], (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(BindText(p, "b"), "x y!");
  EXPECT_EQ(BindText(p, "c"), "");
  EXPECT_EQ(BindText(p, "missing"), "");
  EXPECT_FALSE(IsNonEmpty(p, "d"));
  EXPECT_TRUE(IsNonEmpty(p, "a"));
  EXPECT_EQ(JoinedValues(p)["a"], "1,2,3");
}

TEST(Params, RecordFieldsMatchTheFieldPartWithItsCase) {
  Params p;
  AddFormEncoded(
      "mlist.name=lower&mlist.Display=D&mlist.Display=second&mlist.Owners[0]=o&mlist.Posters.Email=p"
      "&mlistX.Name=other&mlist.=empty",
      &p);
  // The field part ends at "[" or ".", so "Owners[0]" and "Posters.Email" give Owners and Posters.
  // A repeated field keeps its first value, "mlistX." is another record, and an empty field part
  // is dropped.
  auto f = RecordFields(p, "mlist");
  EXPECT_EQ(f.count("Name"), 0u);  // "name" is another field
  EXPECT_EQ(f["name"], "lower");
  EXPECT_EQ(f["Display"], "D");
  EXPECT_EQ(f["Owners"], "o");
  EXPECT_EQ(f["Posters"], "p");
  EXPECT_EQ(f.size(), 4u);
}

// BindInt accepts only a whole signed decimal that fits int64_t and gives 0 otherwise, a leading
// space or a fraction included. BindBool is false for empty or blank text, "0", "0.0", "f", "off"
// and "false" in any case and with surrounding whitespace, and true for anything else, so "0.00"
// is true.
TEST(Params, IntegerAndBooleanRules) {
  struct IntCase {
    const char* value;
    int64_t want;
  };
  for (const auto& c : {IntCase{"20", 20}, IntCase{"-3", -3}, IntCase{"+4", 4}, IntCase{"", 0}, IntCase{"abc", 0},
                        IntCase{"1.5", 0}, IntCase{" 7", 0}, IntCase{"99999999999999999999", 0}}) {
    EXPECT_EQ(BindInt(c.value), c.want) << c.value;
  }
  for (const char* truthy : {"on", "yes", "1", "true", "TRUE", "anything", "0.00"}) {
    EXPECT_TRUE(BindBool(truthy)) << truthy;
  }
  for (const char* falsy : {"", "0", "f", "F", "0.0", "off", "Off", "false", "  FALSE  ", "\tfalse\n", "   "}) {
    EXPECT_FALSE(BindBool(falsy)) << '"' << falsy << '"';
  }
}

// A parse failure is reported through EXPECT, and the router is returned anyway.
Router MustParse(const char* text) {
  Router r;
  Status s = Router::Parse(text, &r);
  EXPECT_TRUE(s.ok()) << s.message();
  return r;
}

// Each line is method, path and action; ":name" matches one segment, "*name" the rest of the path,
// and quoted strings in parentheses become the route's args.
constexpr const char* kTable =
    "# comment\n"
    "GET  /                  App.Index\n"
    "GET  /login             App.Login\n"
    "POST /login             App.LoginDo\n"
    "GET  /members/:mlname   App.Members\n"
    "GET  /members           App.MembersQuery\n"
    "GET  /public/*filepath  Static.Serve(\"public\")\n"
    "GET  /mod/*filepath     Static.ServeModule(\"m\", \"dir\")\n";

TEST(Router, MatchesMethodPathAndDecodesPlaceholders) {
  Router r = MustParse(kTable);
  // The placeholder matches the raw segment and is decoded afterwards, so an encoded "/" stays
  // inside one segment; a HEAD request is served by the GET route.
  auto m = r.Match("GET", "/members/a%2Fb%20c");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->route->action, "App.Members");
  EXPECT_EQ(m->params, (Pairs{{"mlname", "a/b c"}}));

  EXPECT_EQ(r.Match("POST", "/login")->route->action, "App.LoginDo");
  EXPECT_EQ(r.Match("HEAD", "/")->route->action, "App.Index");
  EXPECT_FALSE(r.Match("GET", "/members/"));  // a placeholder needs a segment
  EXPECT_FALSE(r.Match("GET", "/members/a/b"));
  EXPECT_FALSE(r.Match("DELETE", "/login"));
  EXPECT_FALSE(r.Match("GET", "/nowhere"));

  auto s = r.Match("GET", "/public/css/site%20a.css");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->route->args, (std::vector<std::string>{"public"}));
  EXPECT_EQ(s->params, (Pairs{{"filepath", "css/site a.css"}}));
  EXPECT_EQ(r.Match("GET", "/mod/x")->route->args, (std::vector<std::string>{"m", "dir"}));
}

// In the worked case "/", "?", "=", "#", CR, LF, ":" and space are all percent-encoded while "."
// is kept, and a space in the query becomes %20, not "+".
TEST(Router, ReverseEncodesValuesAsOnePathSegment) {
  Router r = MustParse(kTable);
  EXPECT_EQ(r.Reverse("App.Index"), "/");
  EXPECT_EQ(r.Reverse("App.Login"), "/login");
  EXPECT_EQ(r.Reverse("App.Members", {{"mlname", "team2024"}}), "/members/team2024");
  // A list name can never change the path, add a query or break a header.
  EXPECT_EQ(r.Reverse("App.Members", {{"mlname", "../x?y=1#z\r\nSet-Cookie: a"}}),
            "/members/..%2Fx%3Fy%3D1%23z%0D%0ASet-Cookie%3A%20a");
  // Without a placeholder of its name, a parameter goes to the query.
  EXPECT_EQ(r.Reverse("App.MembersQuery", {{"mlname", "a b&c"}}), "/members?mlname=a%20b%26c");
  EXPECT_FALSE(r.Reverse("App.Nowhere"));
}

TEST(Router, RejectsMalformedTables) {
  Router r;
  // In order: no action, a path without a leading "/", an action without a dot, a wildcard that is
  // not last, and an unquoted argument.
  for (const char* bad : {"GET /x\n", "GET x App.X\n", "GET /x Nodot\n", "GET /*a/b App.X\n",
                          "GET /x Static.Serve(public)\n"}) {
    EXPECT_FALSE(Router::Parse(bad, &r).ok()) << bad;
  }
}

TEST(Cookies, SignedValuesResistTamperingAndForeignKeys) {
  CookieSigner signer("secret-one");
  std::string payload = PackPairs({{"auth_id", "taro"}, {"auth_emails", "a@x.jp,b@x.jp"}});
  // The value carries the payload plus kSignatureBytes of signature; Verify gives the payload back
  // only when the signature matches under this secret.
  std::string value = signer.Sign(payload);
  EXPECT_EQ(signer.Verify(value), payload);
  EXPECT_EQ(UnpackPairs(*signer.Verify(value)),
            (Pairs{{"auth_id", "taro"}, {"auth_emails", "a@x.jp,b@x.jp"}}));

  std::string tampered = value;
  // The last byte is switched between "p" and "q" so that it surely changes.
  tampered.back() = tampered.back() == 'p' ? 'q' : 'p';
  EXPECT_FALSE(signer.Verify(tampered));
  EXPECT_FALSE(signer.Verify(payload));
  EXPECT_FALSE(signer.Verify(""));
  EXPECT_FALSE(CookieSigner("secret-two").Verify(value));
}

// Each kind of cookie has a key of its own, and a bound one holds only for
// its context (the session id): a flash value that a user shaped can never
// pass for a session, nor one made for another browser's session for theirs.
TEST(Cookies, PurposesAndContextsDoNotMix) {
  const std::string payload = PackPairs({{"auth_id", "taro"}});
  const CookieSigner session("secret-one");
  const CookieSigner flash("secret-one", "flash");
  const CookieSigner device("secret-one", "device");
  EXPECT_FALSE(session.Verify(flash.Sign(payload)));
  EXPECT_FALSE(flash.Verify(session.Sign(payload)));
  EXPECT_FALSE(device.Verify(flash.Sign(payload)));

  // A value bound to "session-a" verifies only with that context; an unbound value fails against
  // an empty context, while one bound to "" verifies with "".
  const std::string bound = flash.Sign(payload, "session-a");
  EXPECT_EQ(flash.Verify(bound, "session-a"), payload);
  EXPECT_FALSE(flash.Verify(bound, "session-b"));
  EXPECT_FALSE(flash.Verify(bound));
  EXPECT_FALSE(flash.Verify(flash.Sign(payload), ""));
  EXPECT_EQ(flash.Verify(flash.Sign(payload, ""), ""), payload);
  // The context's length is signed too: moving bytes between context and
  // payload breaks the signature.
  EXPECT_FALSE(flash.Verify(flash.Sign("bc", "a").substr(0, 65) + "c", "ab"));
  // The context is signed but not stored, so the value grows by the signature alone.
  EXPECT_EQ(bound.size(), payload.size() + kSignatureBytes);
}

// Whether pairs fit a cookie is counted, not made: it must agree with the
// packed text's length at every limit around it.
TEST(Cookies, PacksWithinAgreesWithThePackedLength) {
  for (const Pairs& pairs : {Pairs{}, Pairs{{"a", ""}}, Pairs{{"username", "taro"}, {"error", "アカウント名"}},
                             Pairs{{"k", std::string(1000, 'x')}, {"m", "a&b=c d\n"}}}) {
    // Checking the length itself, one more and one less tests both edges of the limit.
    const size_t size = PackPairs(pairs).size();
    EXPECT_TRUE(PacksWithin(pairs, size)) << size;
    EXPECT_TRUE(PacksWithin(pairs, size + 1)) << size;
    if (size > 0) {
      EXPECT_FALSE(PacksWithin(pairs, size - 1)) << size;
    }
  }
  std::map<std::string, std::string, std::less<>> big{{"membersStr", std::string(10 << 20, 'm')}};
  EXPECT_FALSE(PacksWithin(big, 4000));
}

TEST(Cookies, HeaderParsingAndSetCookieAttributes) {
  // The first occurrence of a name wins, surrounding quotes are removed, a value keeps any "="
  // after the first, spaces around a piece are trimmed, and pieces lacking "=" or a name are
  // dropped.
  auto c = ParseCookieHeader("a=1; b=\"2\";c=x=y ; a=ignored; broken; =v");
  EXPECT_EQ(c["a"], "1");
  EXPECT_EQ(c["b"], "2");
  EXPECT_EQ(c["c"], "x=y");
  EXPECT_EQ(c.size(), 3u);
  // Each cookie gets Path=/, HttpOnly and SameSite=Lax; the first option adds Secure and the
  // second sets Max-Age, but an empty value expires the cookie with Max-Age=0 and the epoch
  // Expires date.
  EXPECT_EQ(SetCookieValue("N", "v", {}), "N=v; Path=/; HttpOnly; SameSite=Lax");
  EXPECT_EQ(SetCookieValue("N", "", {true}),
            "N=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Secure");
  EXPECT_EQ(SetCookieValue("N", "v", {false, 60}), "N=v; Path=/; HttpOnly; SameSite=Lax; Max-Age=60");
  EXPECT_EQ(SetCookieValue("N", "", {false, 60}),
            "N=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0; Expires=Thu, 01 Jan 1970 00:00:00 GMT");
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TEST(Base64, UrlFormRoundTripsEveryByte) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // Prefix lengths 0 to 3, 255 and 256 cover every remainder modulo 3, so each unpadded tail form
  // is tested.
  for (size_t n : {0, 1, 2, 3, 255, 256}) {
    std::string encoded = Base64UrlEncode(all.substr(0, n));
    EXPECT_EQ(encoded.find_first_of("%+/="), std::string::npos);
    EXPECT_EQ(Base64UrlDecode(encoded), all.substr(0, n));
  }
  // An invalid character and a length of 5, which no whole number of bytes encodes to, are
  // rejected.
  EXPECT_FALSE(Base64UrlDecode("a%b"));
  EXPECT_FALSE(Base64UrlDecode("abcde"));
}

TEST(Base64, StandardFormWantsItsPadding) {
  struct Case {
    const char* in;
    const char* out;    // when it decodes
    const char* error;  // when it does not
  };
  // Padding is required, CR and LF inside the data are skipped, and an error names the byte offset
  // where decoding stopped, such as 8 for the ten-character input whose last group lacks padding.
  const Case cases[] = {
      {"dGFybzpwdw==", "taro:pw", nullptr},
      {"dGFybzpwd3g=", "taro:pwx", nullptr},
      {"dGFybzpwd3h5", "taro:pwxy", nullptr},
      {"", "", nullptr},
      {"dGFy\r\nbzpwdw==", "taro:pw", nullptr},
      {"dGFybzpwdw", nullptr, "illegal base64 data at input byte 8"},
      {"dGFybzpwdw=", nullptr, "illegal base64 data at input byte 11"},
      {"dGF*", nullptr, "illegal base64 data at input byte 3"},
      {"dGFybzpwdw==x", nullptr, "illegal base64 data at input byte 12"},
      {"d===", nullptr, "illegal base64 data at input byte 1"},
  };
  for (const auto& c : cases) {
    std::string out;
    Status s = Base64Decode(c.in, &out);
    if (c.out != nullptr) {
      EXPECT_TRUE(s.ok()) << c.in << ": " << s.message();
      EXPECT_EQ(out, c.out);
    } else {
      EXPECT_EQ(s.message(), c.error) << c.in;
    }
  }
}

}  // namespace
}  // namespace platform
