#pragma once
// What a member sees when a request fails, for tests that go through HTTP.
//
//   LogCapture log;
//   auto r = b.Post("/members/team", form);
//   EXPECT_TRUE(IsFailurePage(r, log, "mm-members failed: exit status 1: disk full",
//                             "メーリングリスト team の会員を追加できませんでした。", Changes::kMaybe));

#include <gtest/gtest.h>

#include <string>

#include "support/http.h"
#include "support/log_capture.h"

namespace testsupport {

// What the page says of the member's change.
enum class Changes { kNotSaid, kUnchanged, kMaybe };

// The sentence the error page shows for `changes` ("" for kNotSaid).
std::string ChangesSentence(Changes changes);

// Whether `r` is an error page as members get it: it shows `notice` (when
// not empty) and says `changes`; it names the request id in its
// X-Request-Id header and on the page (12 characters), and holds neither
// `technical` nor any other English technical text (a URL, "failed", "exit
// status", a path under /usr or /var); and `log` holds an error line of
// that request id that contains `technical`.
::testing::AssertionResult IsFailurePage(const Response& r, const LogCapture& log, const std::string& technical,
                                         const std::string& notice, Changes changes);

// The request id shown on `r` (the element "request-id"), or "".
std::string ShownRequestId(const Response& r);

}  // namespace testsupport
