// The server's own limits, answered before any stage runs: oversized heads
// and bodies, slow heads, the connection cap, the full queue and the body
// memory budget; and what it does when an answer cannot be written or the
// process runs out of descriptors. Raw sockets, since a well-behaved client
// never breaks these limits.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "support/http.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

using testsupport::TempDir;
using testsupport::TestServer;

// A connection of our own; reads give up after 20 s so that a fault fails
// the test instead of hanging it.
class RawClient {
 public:
  // Connects at once unless `connect_now` is false (then Connect does).
  explicit RawClient(int port, bool connect_now = true) : fd_(::socket(AF_INET, SOCK_STREAM, 0)), port_(port) {
    timeval tv{20, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (connect_now) Connect();
  }
  void Connect() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  // Sends all of `data`; false when the server has stopped taking it.
  bool Send(const std::string& data) {
    size_t at = 0;
    while (at < data.size()) {
      ssize_t n = ::send(fd_, data.data() + at, data.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<size_t>(n);
    }
    return true;
  }
  // Everything until the server closes (or the read gives up: timed_out).
  std::string ReadToClose() {
    std::string reply;
    char buf[4096];
    for (;;) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n > 0) {
        reply.append(buf, static_cast<size_t>(n));
        continue;
      }
      timed_out = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
      return reply;
    }
  }
  // One answer on a connection that stays open: the head and a body of
  // Content-Length bytes.
  std::string ReadAnswer() {
    std::string reply;
    char buf[4096];
    for (;;) {
      size_t head_end = reply.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        size_t cl = reply.find("Content-Length: ");
        size_t length = cl == std::string::npos ? 0 : std::stoul(reply.substr(cl + 16));
        if (reply.size() >= head_end + 4 + length) return reply;
      }
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return reply;
      reply.append(buf, static_cast<size_t>(n));
    }
  }
  bool timed_out = false;

 private:
  int fd_;
  int port_;
  bool connected_ = false;
};

int StatusOf(const std::string& reply) {
  if (reply.rfind("HTTP/1.1 ", 0) != 0) return 0;
  return std::stoi(reply.substr(9, 3));
}

// What the server's own answers carry like the pipeline's; empty when all
// are there, else the first one missing.
std::string MissingProtectiveHeader(const std::string& reply) {
  const std::string head = reply.substr(0, reply.find("\r\n\r\n"));
  for (const char* line : {"Content-Security-Policy: default-src 'self'; frame-ancestors 'none'; form-action 'self'; "
                           "base-uri 'none'\r\n",
                           "X-Content-Type-Options: nosniff\r\n", "Referrer-Policy: same-origin\r\n"}) {
    if ((head + "\r\n").find(line) == std::string::npos) return line;
  }
  return "";
}

constexpr const char* kRoutes = R"(
GET   /show   App.Show
POST  /show   App.Show
GET   /hold   App.Hold
POST  /hold   App.Hold
GET   /huge   App.Huge
)";

// A header value that Beast cannot hold (its fields have 16-bit sizes).
const std::string kHugeValue(70 * 1024, 'h');

// Lets the test keep requests busy in the worker pool.
struct Holder {
  std::mutex mutex;
  std::condition_variable changed;
  int held = 0;
  bool released = false;
};

class LimitsTest : public ::testing::Test {
 protected:
  void Start(std::map<std::string, std::string, std::less<>> config) {
    base_.Write("conf/routes", kRoutes);
    base_.Write("views/App/Show.html", "shown");
    ActionTable t;
    t.Add("App.Show", [](RequestContext&) { return ActionResult::Render(); });
    auto holder = holder_;
    t.Add("App.Hold", [holder](RequestContext&) {
      std::unique_lock<std::mutex> lock(holder->mutex);
      ++holder->held;
      holder->changed.notify_all();
      holder->changed.wait_for(lock, std::chrono::seconds(20), [&] { return holder->released; });
      return ActionResult::RenderPageOf("App.Show");
    });
    // ?as=cookie: the value goes out as a cookie; else as a header of its own.
    t.Add("App.Huge", [](RequestContext& c) {
      if (c.request.url.find("as=cookie") != std::string::npos) {
        c.response_headers.emplace("Set-Cookie", "big=" + kHugeValue);
      } else {
        c.response_headers.emplace("X-Huge", kHugeValue);
      }
      return ActionResult::RenderPageOf("App.Show");
    });
    config.emplace("app.secret", "test-secret-of-at-least-32-bytes");
    server_ = std::make_unique<TestServer>(base_.path(), Config(std::move(config)), std::move(t));
  }
  void TearDown() override { Release(); }

  void Release() {
    std::lock_guard<std::mutex> lock(holder_->mutex);
    holder_->released = true;
    holder_->changed.notify_all();
  }
  bool WaitHeld(int n) {
    std::unique_lock<std::mutex> lock(holder_->mutex);
    return holder_->changed.wait_for(lock, std::chrono::seconds(20), [&] { return holder_->held >= n; });
  }

  int port() const { return server_->port(); }

  TempDir base_;
  std::shared_ptr<Holder> holder_ = std::make_shared<Holder>();
  std::unique_ptr<TestServer> server_;
};

std::string Head(const std::string& first_line, const std::string& more = "") {
  return first_line + "\r\nHost: x\r\n" + more + "\r\n";
}

TEST_F(LimitsTest, OversizedRequestsAreRefusedAndClosed) {
  Start({{"http.max_header_bytes", "2048"}, {"http.max_body_bytes", "1000"}});
  std::string many_lines;
  for (int i = 0; i < 101; ++i) many_lines += "X-Line-" + std::to_string(i) + ": 1\r\n";
  struct Case {
    const char* what;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"head over the byte limit", Head("GET /show HTTP/1.1", "X-Big: " + std::string(3000, 'a') + "\r\n"), 431},
      {"over 100 header lines", Head("GET /show HTTP/1.1", many_lines), 431},
      {"body over the limit by Content-Length", Head("POST /show HTTP/1.1", "Content-Length: 5000\r\n"), 413},
      {"chunked body over the limit",
       Head("POST /show HTTP/1.1", "Transfer-Encoding: chunked\r\n") + "3e8\r\n" + std::string(1000, 'a') + "\r\n" +
           "3e8\r\n" + std::string(1000, 'a') + "\r\n",
       413},
      {"one chunk announced over the limit", Head("POST /show HTTP/1.1", "Transfer-Encoding: chunked\r\n") + "100000\r\n",
       413},
      {"a malformed request line", "GET /show HTTP/1.1 extra\r\nHost: x\r\n\r\n", 400},
  };
  for (const Case& c : cases) {
    RawClient client(port());
    ASSERT_TRUE(client.connected()) << c.what;
    client.Send(c.request);
    std::string reply = client.ReadToClose();
    EXPECT_EQ(StatusOf(reply), c.status) << c.what << ": " << reply.substr(0, 80);
    EXPECT_NE(reply.find("Connection: close"), std::string::npos) << c.what;
    EXPECT_EQ(MissingProtectiveHeader(reply), "") << c.what;
    EXPECT_FALSE(client.timed_out) << c.what << ": the connection stayed open";
  }
  // Within the limits, the same requests pass.
  RawClient fine(port());
  fine.Send(Head("POST /show HTTP/1.1", "Content-Length: 3\r\nConnection: close\r\n") + "a=1");
  EXPECT_EQ(StatusOf(fine.ReadToClose()), 200);
}

// A large body is read in larger pieces than a head; requests sent right
// behind it, more than a head's buffer holds, are still answered in order.
TEST_F(LimitsTest, RequestsPipelinedBehindALargeBodyAreAllAnswered) {
  Start({});
  RawClient c(port());
  ASSERT_TRUE(c.connected());
  const std::string body = "a=" + std::string(300 * 1024, 'x');
  std::string wire = Head("POST /show HTTP/1.1", "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                                   std::to_string(body.size()) + "\r\n") +
                     body;
  constexpr int kBehind = 800;  // about 25 KB of heads
  for (int i = 0; i < kBehind; ++i) wire += Head("GET /show HTTP/1.1", i + 1 == kBehind ? "Connection: close\r\n" : "");
  ASSERT_TRUE(c.Send(wire));
  const std::string answers = c.ReadToClose();
  EXPECT_FALSE(c.timed_out);
  int ok = 0;
  for (size_t at = 0; (at = answers.find("HTTP/1.1 200 OK\r\n", at)) != std::string::npos; ++at) ++ok;
  EXPECT_EQ(ok, kBehind + 1);
  EXPECT_EQ(answers.find("HTTP/1.1 4"), std::string::npos);
}

TEST_F(LimitsTest, AHeadThatStopsHalfWayIsClosedAfterTheReadTimeout) {
  Start({{"http.read_timeout", "1"}});
  for (const std::string& part : {std::string("GET /show HTTP/1.1\r\nHost: x\r\n"), std::string("G")}) {
    RawClient client(port());
    client.Send(part);
    std::string reply = client.ReadToClose();
    EXPECT_FALSE(client.timed_out) << part;
    EXPECT_EQ(reply, "") << part;
  }
}

TEST_F(LimitsTest, AnIdleKeepAliveConnectionIsClosedAfterTheIdleTimeout) {
  Start({{"http.idle_timeout", "1"}});
  RawClient client(port());
  client.Send(Head("GET /show HTTP/1.1"));
  EXPECT_EQ(StatusOf(client.ReadAnswer()), 200);
  EXPECT_EQ(client.ReadToClose(), "");
  EXPECT_FALSE(client.timed_out);
}

TEST_F(LimitsTest, ConnectionsOverTheCapAreClosedAtOnce) {
  Start({{"http.max_connections", "2"}});
  RawClient first(port()), second(port());
  first.Send(Head("GET /show HTTP/1.1"));
  EXPECT_EQ(StatusOf(first.ReadAnswer()), 200);  // both are surely accepted now
  second.Send(Head("GET /show HTTP/1.1"));
  EXPECT_EQ(StatusOf(second.ReadAnswer()), 200);
  RawClient third(port());
  third.Send(Head("GET /show HTTP/1.1"));
  EXPECT_EQ(third.ReadToClose(), "");
  EXPECT_FALSE(third.timed_out);
  // The two within the cap go on being served.
  first.Send(Head("GET /show HTTP/1.1"));
  EXPECT_EQ(StatusOf(first.ReadAnswer()), 200);
}

TEST_F(LimitsTest, AFullQueueAnswers503WithRetryAfter) {
  Start({{"http.threads", "1"}, {"http.queue", "1"}});
  RawClient busy(port());
  busy.Send(Head("GET /hold HTTP/1.1"));
  ASSERT_TRUE(WaitHeld(1));  // the one worker is taken
  // Of three more, one waits in the queue and two are refused at once.
  std::vector<std::unique_ptr<RawClient>> more;
  for (int i = 0; i < 3; ++i) {
    more.push_back(std::make_unique<RawClient>(port()));
    more.back()->Send(Head("GET /hold HTTP/1.1"));
  }
  std::vector<pollfd> fds;
  for (auto& c : more) fds.push_back({c->fd(), POLLIN, 0});
  std::vector<std::string> refusals;
  std::vector<bool> answered(3, false);
  while (refusals.size() < 2 && ::poll(fds.data(), fds.size(), 20000) > 0) {
    for (size_t i = 0; i < fds.size(); ++i) {
      if (answered[i] || (fds[i].revents & POLLIN) == 0) continue;
      answered[i] = true;
      fds[i].events = 0;
      refusals.push_back(more[i]->ReadAnswer());
    }
  }
  ASSERT_EQ(refusals.size(), 2u);
  for (const auto& reply : refusals) {
    EXPECT_EQ(StatusOf(reply), 503) << reply;
    EXPECT_NE(reply.find("Retry-After: "), std::string::npos) << reply;
    EXPECT_EQ(MissingProtectiveHeader(reply), "") << reply;
  }
  Release();
  EXPECT_EQ(StatusOf(busy.ReadAnswer()), 200);
  for (size_t i = 0; i < more.size(); ++i) {
    if (!answered[i]) {
      EXPECT_EQ(StatusOf(more[i]->ReadAnswer()), 200);
    }
  }
}

// An answer whose header or cookie Beast cannot hold (over 64 KB) is that
// request's failure alone: it gets the server's 500, and the process goes
// on serving.
TEST_F(LimitsTest, AnAnswerThatCannotBeWrittenIs500AndTheServerGoesOn) {
  Start({});
  for (const char* target : {"/huge", "/huge?as=cookie"}) {
    testsupport::LogCapture log;
    RawClient client(port());
    client.Send(Head(std::string("GET ") + target + " HTTP/1.1"));
    const std::string reply = client.ReadToClose();
    EXPECT_EQ(StatusOf(reply), 500) << target << ": " << reply.substr(0, 200);
    EXPECT_EQ(reply.find(kHugeValue.substr(0, 100)), std::string::npos) << target;
    EXPECT_EQ(MissingProtectiveHeader(reply), "") << target;
    EXPECT_FALSE(client.timed_out) << target;
    EXPECT_TRUE(log.AnyHolds("answer 200 cannot be written")) << target;

    RawClient next(port());
    next.Send(Head("GET /show HTTP/1.1"));
    EXPECT_EQ(StatusOf(next.ReadAnswer()), 200) << "after " << target;
  }
}

// Bodies held in memory share http.max_body_memory: a body that would pass
// it is refused with 503 before it is read, and once the earlier request is
// answered its share is free again.
TEST_F(LimitsTest, BodiesBeyondTheMemoryBudgetGet503UntilEarlierOnesAreAnswered) {
  Start({{"http.max_body_memory", "100000"}, {"http.max_body_bytes", "100000"}, {"http.threads", "2"}});
  const std::string body(60000, 'a');
  const auto post = [&](const std::string& target) {
    return Head("POST " + target + " HTTP/1.1", "Content-Length: " + std::to_string(body.size()) + "\r\n") + body;
  };
  RawClient first(port());
  ASSERT_TRUE(first.Send(post("/hold")));
  ASSERT_TRUE(WaitHeld(1));  // its 60,000 bytes are taken until its answer

  std::string chunked = Head("POST /show HTTP/1.1", "Transfer-Encoding: chunked\r\n");
  for (int i = 0; i < 5; ++i) chunked += "2710\r\n" + std::string(10000, 'c') + "\r\n";  // 50,000 bytes
  chunked += "0\r\n\r\n";
  struct Case {
    const char* what;
    std::string request;
  } cases[] = {
      {"a Content-Length over what is left", post("/show")},
      {"a chunked body that grows over it", chunked},
  };
  for (const Case& c : cases) {
    RawClient second(port());
    second.Send(c.request);
    const std::string reply = second.ReadToClose();
    EXPECT_EQ(StatusOf(reply), 503) << c.what << ": " << reply.substr(0, 200);
    EXPECT_NE(reply.find("Retry-After: "), std::string::npos) << c.what;
    EXPECT_NE(reply.find("Connection: close"), std::string::npos) << c.what;
    EXPECT_EQ(MissingProtectiveHeader(reply), "") << c.what;
    EXPECT_FALSE(second.timed_out) << c.what;
  }
  // A small body still fits beside the held one.
  RawClient small(port());
  small.Send(Head("POST /show HTTP/1.1", "Content-Length: 3\r\n") + "a=1");
  EXPECT_EQ(StatusOf(small.ReadAnswer()), 200);

  Release();
  EXPECT_EQ(StatusOf(first.ReadAnswer()), 200);
  for (const Case& c : cases) {
    RawClient again(port());
    again.Send(c.request);
    EXPECT_EQ(StatusOf(again.ReadAnswer()), 200) << c.what << " once the first is answered";
  }
}

// A budget that a body of the largest size allowed could never fit stops
// the server at start instead of refusing such bodies with 503 for ever.
TEST(BodyBudgetTest, SmallerThanTheLargestBodyStopsTheStart) {
  platform::Config config(std::map<std::string, std::string, std::less<>>{
      {"app.secret", "test-secret-of-at-least-32-bytes"}, {"http.max_body_memory", "1000"}, {"http.max_body_bytes", "1001"}});
  Server server;
  Status s = Server::Create(config, MAILWEB_SOURCE_DIR, ActionTable(), &server);
  EXPECT_EQ(s.message(),
            "http.max_body_memory (1000) is smaller than http.max_body_bytes (1001): a body of the largest size allowed "
            "could never be read");
}

// Out of descriptors, the server rests between accepts instead of retrying
// at once, and serves the waiting client as soon as descriptors are free.
TEST_F(LimitsTest, AcceptRestsWhileDescriptorsRunOutAndResumesAfter) {
#if defined(__SANITIZE_ADDRESS__)
  // UBSan's check of a dynamic type reads the process's map of modules,
  // which needs a descriptor: with none left it reports every object as
  // one of no known type.
  GTEST_SKIP() << "needs every descriptor taken, which the sanitizer runtime cannot live with";
#endif
  Start({});
  RawClient warm(port());
  warm.Send(Head("GET /show HTTP/1.1", "Connection: close\r\n"));
  ASSERT_EQ(StatusOf(warm.ReadToClose()), 200);

  testsupport::LogCapture log;
  RawClient waiting(port(), /*connect_now=*/false);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  int highest = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    highest = std::max(highest, std::stoi(entry.path().filename().string()));
  }
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(highest + 16);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> fillers;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
  ASSERT_EQ(errno, EMFILE);

  waiting.Connect();  // the kernel completes it; the server cannot take it
  ASSERT_TRUE(waiting.connected());
  waiting.Send(Head("GET /show HTTP/1.1"));
  // Several pauses pass with no descriptor to accept into.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (int fd : fillers) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &saved);

  EXPECT_EQ(StatusOf(waiting.ReadAnswer()), 200);
  int warnings = 0;
  long attempts = -1;
  for (const auto& line : log.Lines()) {
    if (line.text.find("cannot accept connections") != std::string::npos) ++warnings;
    const std::string again = "accepting connections again after ";
    if (size_t at = line.text.find(again); at != std::string::npos) attempts = std::stol(line.text.substr(at + again.size()));
  }
  EXPECT_EQ(warnings, 1) << "one warning for the episode";
  // A pause between attempts makes a handful in half a second; retrying at
  // once would make thousands.
  EXPECT_GE(attempts, 1);
  EXPECT_LE(attempts, 20);
}

TEST_F(LimitsTest, TheRequestCarriesThePeerAddress) {
  base_.Write("views/App/Peer.html", "peer={{peer}}");
  base_.Write("conf/routes", "GET /peer App.Peer\n");
  ActionTable t;
  t.Add("App.Peer", [](RequestContext& c) {
    c.page_values.set("peer", c.request.remote_addr);
    return ActionResult::Render();
  });
  TestServer server(base_.path(), Config(std::map<std::string, std::string, std::less<>>{{"app.secret", "test-secret-of-at-least-32-bytes"}}), std::move(t));
  testsupport::Browser b(server.port());
  EXPECT_EQ(b.Get("/peer").body, "peer=127.0.0.1");
}

TEST(ServerStart, ARouteNamingAnUnknownActionIsRefused) {
  TempDir base;
  base.Write("conf/routes", "GET /  App.Index\nGET /x  App.Missing\n");
  ActionTable t;
  t.Add("App.Index", [](RequestContext&) { return ActionResult::Render(); });
  Config config;
  Server server;
  Status s = Server::Create(config, base.path(), std::move(t), &server);
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.message().find("App.Missing"), std::string::npos) << s.message();
  EXPECT_NE(s.message().find("line 2"), std::string::npos) << s.message();
}

}  // namespace
}  // namespace platform
