// The metrics registry and its text exposition.
#include "platform/metrics.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/run_observer.h"

namespace platform {
namespace {

// The value of the sample line that begins with `series` ("name{labels}"),
// or -1 when there is none.
double Sample(const std::string& text, const std::string& series) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // A line counts only if it begins with the whole series and a space, so "x_count" never
    // matches "x_count_more" and labels must appear in the same order.
    if (line.rfind(series + " ", 0) == 0) return std::stod(line.substr(series.size() + 1));
  }
  // -1 marks absence, a value no counter or count can take.
  return -1;
}

// An action outside the list such as "No.Such" is counted as "none", "healthz" keeps its name, and
// status 42 becomes 599. A listed action without requests gets no counter series but still a
// histogram whose count is 0.
TEST(MetricsTest, RequestsCountByActionAndStatusAndUnknownActionsAsNone) {
  Metrics m({"App.Index", "App.Login", "App.Index"});
  m.RequestDone("App.Index", 200, 0.003);
  m.RequestDone("App.Index", 200, 0.2);
  m.RequestDone("App.Index", 302, 0.02);
  m.RequestDone("No.Such", 404, 0.001);
  m.RequestDone("healthz", 42, 0.001);  // impossible status: counted as 599
  const std::string text = m.Render();
  EXPECT_EQ(Sample(text, R"(mailweb_requests_total{action="App.Index",status="200"})"), 2);
  EXPECT_EQ(Sample(text, R"(mailweb_requests_total{action="App.Index",status="302"})"), 1);
  EXPECT_EQ(Sample(text, R"(mailweb_requests_total{action="none",status="404"})"), 1);
  EXPECT_EQ(Sample(text, R"(mailweb_requests_total{action="healthz",status="599"})"), 1);
  EXPECT_EQ(Sample(text, R"(mailweb_requests_total{action="App.Login",status="200"})"), -1) << "no zero series";
  // Buckets are cumulative and +Inf is the count.
  EXPECT_EQ(Sample(text, R"(mailweb_request_duration_seconds_bucket{action="App.Index",le="0.005"})"), 1);
  // App.Index durations 0.003, 0.02 and 0.2 give 1 at le 0.005, 2 at 0.025 and 0.1, 3 at 0.25 and
  // +Inf, and a sum of 0.223.
  EXPECT_EQ(Sample(text, R"(mailweb_request_duration_seconds_bucket{action="App.Index",le="0.025"})"), 2);
  EXPECT_EQ(Sample(text, R"(mailweb_request_duration_seconds_bucket{action="App.Index",le="0.1"})"), 2);
  EXPECT_EQ(Sample(text, R"(mailweb_request_duration_seconds_bucket{action="App.Index",le="0.25"})"), 3);
  EXPECT_EQ(Sample(text, R"(mailweb_request_duration_seconds_bucket{action="App.Index",le="+Inf"})"), 3);
  EXPECT_EQ(Sample(text, R"(mailweb_request_duration_seconds_count{action="App.Index"})"), 3);
  EXPECT_DOUBLE_EQ(Sample(text, R"(mailweb_request_duration_seconds_sum{action="App.Index"})"), 0.223);
  EXPECT_EQ(Sample(text, R"(mailweb_request_duration_seconds_count{action="App.Login"})"), 0);
}

TEST(MetricsTest, BackendRunsReachTheObserverOfTheThreadOnly) {
  Metrics m({});
  {
    ScopedRunObserver scope(&m);
    EXPECT_EQ(CurrentRunObserver(), &m);
    CurrentRunObserver()->CommandRan("mm-lists", 0.01, true, "");
    CurrentRunObserver()->CommandRan("mm-lists", 20, false, "");
    CurrentRunObserver()->CommandRan("/usr/bin/other", 0.01, false, "");
    std::thread([] { EXPECT_EQ(CurrentRunObserver(), nullptr); }).join();
  }
  EXPECT_EQ(CurrentRunObserver(), nullptr);
  const std::string text = m.Render();
  EXPECT_EQ(Sample(text, R"(mailweb_backend_runs_total{command="mm-lists"})"), 2);
  EXPECT_EQ(Sample(text, R"(mailweb_backend_failures_total{command="mm-lists"})"), 1);
  EXPECT_EQ(Sample(text, R"(mailweb_backend_runs_total{command="other"})"), 1);
  EXPECT_EQ(Sample(text, R"(mailweb_backend_failures_total{command="other"})"), 1);
  EXPECT_EQ(Sample(text, R"(mailweb_backend_runs_total{command="user-db"})"), 0);
  EXPECT_EQ(Sample(text, R"(mailweb_backend_duration_seconds_bucket{command="mm-lists",le="10"})"), 1);
  EXPECT_EQ(Sample(text, R"(mailweb_backend_duration_seconds_bucket{command="mm-lists",le="+Inf"})"), 2);
}

// An answer (a non-zero exit status the caller named) counts under its
// name, unknown names as "other", and never as a failure.
TEST(MetricsTest, AnswersAreCountedApartFromFailures) {
  // Only the call with a false flag is a failure for user-db, and "odd" is not a known answer of
  // user-vacant-name, so it is counted as "other".
  Metrics m({});
  m.CommandRan("user-db", 0.01, true, "not_found");
  m.CommandRan("user-db", 0.01, true, "not_found");
  m.CommandRan("user-db", 0.01, false, "");
  m.CommandRan("user-vacant-name", 0.01, true, "taken");
  m.CommandRan("user-vacant-name", 0.01, true, "odd");
  m.CommandRan("mm-lists", 0.01, true, "");
  const std::string text = m.Render();
  EXPECT_EQ(Sample(text, R"(mailweb_backend_runs_total{command="user-db"})"), 3);
  EXPECT_EQ(Sample(text, R"(mailweb_backend_failures_total{command="user-db"})"), 1);
  EXPECT_EQ(Sample(text, R"(mailweb_backend_answers_total{command="user-db",outcome="not_found"})"), 2);
  EXPECT_EQ(Sample(text, R"(mailweb_backend_answers_total{command="user-vacant-name",outcome="taken"})"), 1);
  EXPECT_EQ(Sample(text, R"(mailweb_backend_answers_total{command="user-vacant-name",outcome="other"})"), 1);
  EXPECT_EQ(Sample(text, R"(mailweb_backend_failures_total{command="user-vacant-name"})"), 0);
  // A command with no answers has no answer samples.
  EXPECT_EQ(text.find(R"(mailweb_backend_answers_total{command="mm-lists")"), std::string::npos);
}

TEST(MetricsTest, GaugesAndSignInCounters) {
  Metrics m({});
  // Before SetGauges the gauges render as 0; afterwards the callbacks supply the rendered values.
  EXPECT_EQ(Sample(m.Render(), "mailweb_open_connections"), 0);
  m.SetGauges([] { return 7.0; }, [] { return 3.0; });
  m.SignInFailed();
  m.SignInFailed();
  m.SignInThrottled();
  const std::string text = m.Render();
  EXPECT_EQ(Sample(text, "mailweb_open_connections"), 7);
  EXPECT_EQ(Sample(text, "mailweb_worker_queue_length"), 3);
  EXPECT_EQ(Sample(text, "mailweb_sign_in_failures_total"), 2);
  EXPECT_EQ(Sample(text, "mailweb_sign_in_throttled_total"), 1);
}

// Every line is a comment of the two kinds or a sample of a family whose
// TYPE came before; label values are escaped.
TEST(MetricsTest, ExpositionFollowsTheTextFormat) {
  Metrics m({"App.Index", "Odd\"Name\\With\nBreak"});
  m.RequestDone("Odd\"Name\\With\nBreak", 200, 0.5);
  m.CommandRan("user-db", 0.1, true, "not_found");
  const std::string text = m.Render();
  static const RE2 kHelp(R"(# HELP ([a-z_]+) \S.*)");
  static const RE2 kType(R"(# TYPE ([a-z_]+) (counter|gauge|histogram))");
  // The lazy name lets the optional group take _bucket, _sum or _count, so the captured name is
  // the family's; a label value may hold only those three escapes besides plain characters.
  static const RE2 kSample(
      R"(([a-z_]+?)(_bucket|_sum|_count)?(\{[a-z]+="(?:[^"\\\n]|\\\\|\\"|\\n)*"(?:,[a-z]+="(?:[^"\\\n]|\\\\|\\"|\\n)*")*\})? [0-9.e+-]+)");
  std::istringstream lines(text);
  std::vector<std::string> typed;
  int samples = 0;
  for (std::string line; std::getline(lines, line);) {
    std::string name, kind, suffix, labels;
    if (RE2::FullMatch(line, kHelp, &name)) continue;
    if (RE2::FullMatch(line, kType, &name, &kind)) {
      typed.push_back(name);
      continue;
    }
    ASSERT_TRUE(RE2::FullMatch(line, kSample, &name, &suffix, &labels)) << line;
    ASSERT_FALSE(typed.empty()) << line;
    // Each sample must follow its own family's TYPE line, so families cannot be interleaved.
    EXPECT_EQ(name, typed.back()) << line;
    ++samples;
  }
  EXPECT_GT(samples, 20);
  // Ten families are declared in this render, each with a TYPE line.
  EXPECT_EQ(typed.size(), 10u);
  EXPECT_NE(text.find(R"(action="Odd\"Name\\With\nBreak",status="200"} 1)"), std::string::npos) << text;
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(EscapeLabelValue("a\\b\"c\nd"), "a\\\\b\\\"c\\nd");
}

// Four threads each record 1000 requests and runs at once; each total must reach 4000, so no
// concurrent update may be lost.
TEST(MetricsTest, CountsFromManyThreadsAddUp) {
  Metrics m({"App.Index"});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&m] {
      for (int i = 0; i < 1000; ++i) {
        m.RequestDone("App.Index", 200, 0.001);
        m.CommandRan("mm-lists", 0.001, true, "");
      }
    });
  }
  for (auto& t : threads) t.join();
  const std::string text = m.Render();
  EXPECT_EQ(Sample(text, R"(mailweb_requests_total{action="App.Index",status="200"})"), 4000);
  EXPECT_EQ(Sample(text, R"(mailweb_backend_runs_total{command="mm-lists"})"), 4000);
  EXPECT_EQ(Sample(text, R"(mailweb_request_duration_seconds_count{action="App.Index"})"), 4000);
}

}  // namespace
}  // namespace platform
