#include "platform/server.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <malloc.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/client_address.h"
#include "platform/log.h"
#include "platform/metrics.h"
#include "platform/ops_endpoints.h"
#include "platform/origin_check.h"
#include "platform/protective_headers.h"
#include "platform/text.h"
#include "platform/static_files.h"
#include "platform/worker_pool.h"

namespace platform {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Resource limits of the connections, read from the configuration at start.
struct Limits {
  size_t max_header_bytes = 16 * 1024;
  size_t max_header_lines = 100;
  uint64_t max_body_bytes = 16 << 20;
  std::chrono::milliseconds read_timeout{10000};
  std::chrono::milliseconds idle_timeout{30000};
  uint64_t min_body_rate = 64 * 1024;  // bytes a second a body must keep up
  size_t max_connections = 4096;
  uint64_t max_body_memory = 16 << 20;  // request bodies held at once, server-wide
};

Limits ReadLimits(const Config& config) {
  auto positive = [&](const char* key, int64_t fallback) {
    int64_t v = config.IntOr(key, fallback);
    return static_cast<uint64_t>(v > 0 ? v : fallback);
  };
  Limits l;
  l.max_header_bytes = positive("http.max_header_bytes", 16 * 1024);
  l.max_body_bytes = positive("http.max_body_bytes", 16 << 20);
  l.read_timeout = std::chrono::seconds(positive("http.read_timeout", 10));
  l.idle_timeout = std::chrono::seconds(positive("http.idle_timeout", 30));
  l.min_body_rate = positive("http.min_body_rate", 64 * 1024);
  l.max_connections = positive("http.max_connections", 4096);
  // By default as much as one largest body: a request holds about twice
  // its body (the body, then its parameters) while it is answered, so this
  // keeps hostile bodies to a few dozen megabytes.
  l.max_body_memory = positive("http.max_body_memory", static_cast<int64_t>(l.max_body_bytes));
  return l;
}

class Connection;

// What every connection shares; lives as long as the server.
struct Shared {
  const Site* site = nullptr;
  Limits limits;
  WorkerPool* pool = nullptr;
  std::atomic<size_t> connections{0};
  // Requests handed to a request thread whose answer is not yet written.
  std::atomic<size_t> in_flight{0};
  // Set by Shutdown: answers close their connection, idle ones are closed.
  std::atomic<bool> stopping{false};
  // Counts the large exchanges answered; a trim waits for the count to stay.
  std::atomic<uint64_t> large_answers{0};
  // Bytes of request bodies taken from limits.max_body_memory: held from
  // the head (by Content-Length) or as a chunked body arrives, until the
  // request's answer goes out or its connection ends.
  std::atomic<uint64_t> body_memory{0};
  // Whether the body budget refused a request since it last admitted one:
  // an operator hears of each such episode once, not of every refusal.
  std::atomic<bool> body_budget_refusing{false};
  // The open connections, for Shutdown to reach the idle ones.
  std::mutex live_mutex;
  std::unordered_map<const Connection*, std::weak_ptr<Connection>> live;
};

// A canned answer of the server itself, given before any stage runs.
struct Refusal {
  http::status status;
  const char* body;
  bool retry_after = false;  // a passing condition: the client may try again
};

// Beast keeps a header field's name and value in 16-bit sizes and throws for
// more; an answer with a longer one is refused before Beast sees it.
constexpr size_t kMaxFieldBytes = 65000;

// The server's own 500, for an answer that could not be made or written.
HttpResponse ServerError() {
  HttpResponse r;
  r.status = 500;
  r.headers.emplace("Content-Type", "text/plain; charset=utf-8");
  r.headers.emplace("Cache-Control", "no-store");
  r.body = "Internal Server Error\n";
  return r;
}

// One client connection. Everything but the request's own work runs on the
// connection's strand of the I/O threads; a worker thread gets the request
// only once its head and body are complete.
//
// No exception leaves a handler of the connection: a failure while a
// request is read, handed on or answered becomes a 500 for that request
// (Guard), or closes the connection when even that cannot be written.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, Shared& shared)
      : socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        shared_(shared),
        buffer_(HeaderBufferBytes()) {
    ++shared_.connections;
    beast::error_code ec;
    auto peer = socket_.remote_endpoint(ec);
    if (!ec) remote_addr_ = peer.address().to_string();
    socket_.set_option(tcp::no_delay(true), ec);  // answers must not wait on Nagle's algorithm
  }
  ~Connection() {
    GiveBackBody();
    {
      std::lock_guard<std::mutex> lock(shared_.live_mutex);
      shared_.live.erase(this);
    }
    --shared_.connections;
  }

  void Start() {
    {
      std::lock_guard<std::mutex> lock(shared_.live_mutex);
      shared_.live.emplace(this, weak_from_this());
    }
    Guard("await request", [&] { AwaitRequest(); });
  }

  // For Shutdown, on the connection's strand: closes the connection when it
  // waits for a request; one being read or answered ends after its answer.
  void Drain() {
    if (idle_) Close();
  }

  asio::any_io_executor executor() { return socket_.get_executor(); }

 private:
  using Parser = http::request_parser<http::string_body>;

  // A body longer than the head's buffer is read in pieces of this size.
  static constexpr size_t kBodyReadBytes = 64 * 1024;
  // What a request's head may fill of the read buffer.
  size_t HeaderBufferBytes() const { return shared_.limits.max_header_bytes + 1024; }

  // Runs one step of the connection. A failure in it is logged and answered
  // with the server's 500 when no answer is on its way yet; otherwise, or
  // when that fails too, the connection closes.
  template <typename Step>
  void Guard(const char* where, Step&& step) noexcept {
    try {
      step();
      return;
    } catch (const std::exception& e) {
      log::Error("panic: server: %s: %s", where, e.what());
    } catch (...) {
      log::Error("panic: server: %s: unknown failure", where);
    }
    try {
      if (!writing_) {
        keep_alive_ = false;
        return Answer(ServerError(), /*refusal=*/false);
      }
    } catch (...) {
    }
    try {
      Close();
    } catch (...) {
    }
  }

  // Closes the connection when `timeout` passes before the next deadline
  // is set.
  void Deadline(std::chrono::milliseconds timeout) {
    timer_.expires_after(timeout);
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->Close();
    });
  }

  void Close() {
    beast::error_code ec;
    timer_.cancel();
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
  }

  // Takes `bytes` more of the server's body budget for this request; false
  // (nothing taken) when that would pass http.max_body_memory.
  bool TakeBody(uint64_t bytes) {
    if (bytes == 0) return true;
    const uint64_t limit = shared_.limits.max_body_memory;
    uint64_t used = shared_.body_memory.load();
    do {
      if (bytes > limit || used > limit - bytes) {
        if (!shared_.body_budget_refusing.exchange(true)) {
          log::Warn("mailweb: request bodies would pass http.max_body_memory (%d bytes); refusing new bodies with 503 "
                    "until earlier ones are answered",
                    limit);
        }
        return false;
      }
    } while (!shared_.body_memory.compare_exchange_weak(used, used + bytes));
    body_held_ += bytes;
    shared_.body_budget_refusing.store(false, std::memory_order_relaxed);
    return true;
  }

  void GiveBackBody() noexcept {
    if (body_held_ == 0) return;
    shared_.body_memory -= body_held_;
    body_held_ = 0;
  }

  // Idle until the first byte of the next request (bytes already buffered
  // count), then the head must be complete within read_timeout.
  void AwaitRequest() {
    parser_.emplace();
    parser_->header_limit(static_cast<uint32_t>(shared_.limits.max_header_bytes));
    parser_->body_limit(shared_.limits.max_body_bytes);
    body_wire_ = 0;
    head_only_ = false;  // until Dispatch reads the method: a refusal has its body
    if (buffer_.size() > 0) return ReadHead();
    if (shared_.stopping) return Close();
    Deadline(shared_.limits.idle_timeout);
    idle_ = true;
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
      self->idle_ = false;
      if (ec) return self->Close();
      self->Guard("read head", [&] { self->ReadHead(); });
    });
  }

  void ReadHead() {
    Deadline(shared_.limits.read_timeout);
    http::async_read_header(socket_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
      self->Guard("read head", [&] { self->OnHead(ec); });
    });
  }

  void OnHead(beast::error_code ec) {
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
      return Refuse({http::status::request_header_fields_too_large, "Request Header Fields Too Large"});
    }
    if (ec == http::error::body_limit) return Refuse({http::status::payload_too_large, "Payload Too Large"});
    if (ec) return Fail(ec);
    const auto& head = parser_->get();
    if (static_cast<size_t>(std::distance(head.begin(), head.end())) > shared_.limits.max_header_lines) {
      return Refuse({http::status::request_header_fields_too_large, "Request Header Fields Too Large"});
    }
    body_start_ = Clock::now();
    if (parser_->is_done()) return Dispatch();
    // A body of known length takes its share of the budget before a byte of
    // it is read (Beast reserves that much for it at once); a chunked one
    // takes it as it arrives (OnBody).
    if (!TakeBody(parser_->content_length().value_or(0))) return RefuseBusy();
    if (beast::iequals(head[http::field::expect], "100-continue")) {
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      return asio::async_write(socket_, asio::buffer(kContinue),
                               [self = shared_from_this()](beast::error_code ec, size_t) {
                                 if (ec) return self->Close();
                                 self->Guard("read body", [&] { self->ReadBody(); });
                               });
    }
    ReadBody();
  }

  // The body must arrive within read_timeout plus the time its length takes
  // at min_body_rate; a chunked body earns its time as its bytes arrive.
  void ReadBody() {
    const Limits& l = shared_.limits;
    uint64_t expected = parser_->content_length().value_or(body_wire_);
    auto allowance = std::chrono::milliseconds(expected * 1000 / l.min_body_rate);
    auto deadline = body_start_ + l.read_timeout + allowance;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return Close();
    Deadline(left);
    // A large body is read in pieces of 64 KB, not of the header buffer's
    // 17 KB: a 10,000-member edit (600 KB) took 35 rounds through the
    // reactor, a fifth of its server time. Room only; the memory is touched
    // as bytes arrive, and Dispatch gives it back.
    if (expected > buffer_.capacity() && buffer_.capacity() < kBodyReadBytes) buffer_.reserve(kBodyReadBytes);
    http::async_read_some(socket_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t n) {
      self->Guard("read body", [&] { self->OnBody(ec, n); });
    });
  }

  void OnBody(beast::error_code ec, size_t consumed) {
    body_wire_ += consumed;
    // Counted as it came over the wire, chunk framing included.
    if (ec == http::error::body_limit || body_wire_ > shared_.limits.max_body_bytes + 64 * 1024) {
      return Refuse({http::status::payload_too_large, "Payload Too Large"});
    }
    if (ec == http::error::buffer_overflow) return Refuse({http::status::payload_too_large, "Payload Too Large"});
    if (ec) return Fail(ec);
    // A chunked body takes its share as it grows: its decoded bytes, which
    // is what memory holds (the framing is not kept).
    if (!parser_->content_length()) {
      const uint64_t held = parser_->get().body().size();
      if (held > body_held_ && !TakeBody(held - body_held_)) return RefuseBusy();
    }
    if (parser_->is_done()) return Dispatch();
    ReadBody();
  }

  // A broken or abandoned request: a malformed one is told so, others end.
  void Fail(beast::error_code ec) {
    if (ec.category() == http::make_error_code(http::error::bad_target).category() && ec != http::error::end_of_stream &&
        ec != http::error::partial_message) {
      return Refuse({http::status::bad_request, "Bad Request"});
    }
    Close();
  }

  void Dispatch() {
    timer_.cancel();
    if (buffer_.max_size() > HeaderBufferBytes()) {
      // Pipelined requests may already lie beyond the body.
      buffer_.max_size(std::max(HeaderBufferBytes(), buffer_.size()));
      buffer_.shrink_to_fit();
    }
    auto message = parser_->release();
    keep_alive_ = message.keep_alive();
    head_only_ = message.method() == http::verb::head;
    version_ = message.version();
    auto request = std::make_shared<HttpRequest>();
    request->method = std::string(message.method_string());
    request->target = std::string(message.target());
    for (const auto& field : message) {
      request->headers.emplace(std::string(field.name_string()), std::string(field.value()));
    }
    request->body = std::move(message.body());
    request->remote_addr = remote_addr_;
    request_bytes_ = request->body.size();
    auto self = shared_from_this();
    ++shared_.in_flight;
    in_flight_ = true;
    bool queued = shared_.pool->TryPost([self, request] {
      // The answer, or nothing when the request could not be handled; then
      // the I/O thread answers 500 in its place.
      std::shared_ptr<HttpResponse> answer;
      const std::string method = request->method;
      try {
        answer = std::make_shared<HttpResponse>(Handle(*self->shared_.site, std::move(*request)));
      } catch (const std::exception& e) {
        log::Error("panic: server: handling a %s request: %s", method, e.what());
      } catch (...) {
        log::Error("panic: server: handling a %s request: unknown failure", method);
      }
      // When even this fails, the pool logs it and the connection closes
      // as its last owner lets go.
      asio::post(self->socket_.get_executor(), [self, answer] {
        self->Guard("write answer", [&] {
          if (answer == nullptr) {
            self->keep_alive_ = false;
            self->Write(ServerError());
          } else {
            self->Write(std::move(*answer));
          }
        });
      });
    });
    if (!queued) {
      --shared_.in_flight;
      in_flight_ = false;
      if (shared_.site->metrics != nullptr) shared_.site->metrics->RequestDone("none", 503, 0);
      HttpResponse busy;
      busy.status = 503;
      busy.headers.emplace("Retry-After", "1");
      busy.headers.emplace("Content-Type", "text/plain; charset=utf-8");
      busy.body = "Service Unavailable\n";
      Write(std::move(busy));
    }
  }

  // Fills response_ from `answer`, with the protective headers and the
  // framing; throws when Beast cannot hold it (a field over 64 KB).
  void Build(HttpResponse answer, unsigned version) {
    if (answer.headers.find("Content-Security-Policy") == answer.headers.end()) {
      AddProtectiveHeaders(false, &answer.headers);
    }
    response_.emplace();
    auto& r = *response_;
    r.version(version);
    r.result(static_cast<unsigned>(answer.status));
    for (auto& [name, value] : answer.headers) {
      if (name.size() > kMaxFieldBytes || value.size() > kMaxFieldBytes) {
        throw std::length_error("header " + name.substr(0, 64) + " of " + std::to_string(value.size()) +
                                " bytes is too large to send");
      }
      r.insert(name, value);
    }
    const size_t length = answer.body.size();
    if (!head_only_) r.body() = std::move(answer.body);
    r.content_length(length);
  }

  // Writes `answer` as the reply to the request just read. A refusal closes
  // the connection after it (Linger); otherwise the connection waits for its
  // next request unless it is not kept alive. Whatever fails here, the
  // connection gets the server's 500 instead (or closes).
  void Answer(HttpResponse answer, bool refusal) {
    const size_t answer_bytes = answer.body.size();
    const int status = answer.status;
    try {
      Build(std::move(answer), refusal ? 11 : version_);
    } catch (const std::exception& e) {
      log::Error("panic: server: answer %d cannot be written: %s", status, e.what());
      keep_alive_ = false;
      Build(ServerError(), refusal ? 11 : version_);
    }
    auto& r = *response_;
    // Once the server stops, every answer is the connection's last.
    if (shared_.stopping) keep_alive_ = false;
    r.keep_alive(refusal ? false : keep_alive_);
    // The request's body is gone by now (with the request thread's work, or
    // unread with a refusal): its share of the budget goes back.
    parser_.reset();
    GiveBackBody();
    if (refusal) {
      // A body refused part way may have filled megabytes first.
      const bool large = body_wire_ > (uint64_t{1} << 20);
      Deadline(shared_.limits.read_timeout);
      writing_ = true;
      http::async_write(socket_, r, [self = shared_from_this(), large](beast::error_code ec, size_t) {
        self->writing_ = false;
        self->response_.reset();
        if (large) self->TrimSoon();
        if (ec) return self->Close();
        self->Linger();
      });
      return;
    }
    const bool large = request_bytes_ + answer_bytes > (size_t{1} << 20);
    // A client that does not take its answer is dropped like an idle one.
    Deadline(shared_.limits.idle_timeout);
    writing_ = true;
    http::async_write(socket_, r, [self = shared_from_this(), large](beast::error_code ec, size_t) {
      self->writing_ = false;
      self->response_.reset();
      if (self->in_flight_) {
        self->in_flight_ = false;
        --self->shared_.in_flight;
      }
      if (large) self->TrimSoon();
      if (ec || !self->keep_alive_) return self->Close();
      self->Guard("await request", [&] { self->AwaitRequest(); });
    });
  }

  void Write(HttpResponse answer) { Answer(std::move(answer), /*refusal=*/false); }

  // After a large exchange (a big member list), the freed memory of every
  // malloc arena goes back to the system, but only once no other large
  // answer has followed for a second: an owner working through a big list
  // would otherwise pay page faults for the same memory on every request.
  void TrimSoon() noexcept {
    const uint64_t mine = ++shared_.large_answers;
    try {
      auto timer = std::make_shared<asio::steady_timer>(socket_.get_executor(), std::chrono::seconds(1));
      timer->async_wait([timer, &shared = shared_, mine](beast::error_code ec) {
        if (!ec && shared.large_answers == mine) malloc_trim(0);
      });
    } catch (const std::exception& e) {
      log::Error("panic: server: trim: %s", e.what());
    }
  }

  // Answers and closes without reading what else the client sends.
  void Refuse(Refusal refusal) {
    HttpResponse r;
    r.status = static_cast<int>(refusal.status);
    r.headers.emplace("Content-Type", "text/plain; charset=utf-8");
    if (refusal.retry_after) r.headers.emplace("Retry-After", "1");
    r.body = std::string(refusal.body) + "\n";
    Answer(std::move(r), /*refusal=*/true);
  }

  // The body would pass the server's budget for bodies held in memory.
  void RefuseBusy() {
    if (shared_.site->metrics != nullptr) shared_.site->metrics->RequestDone("none", 503, 0);
    Refuse({http::status::service_unavailable, "Service Unavailable", /*retry_after=*/true});
  }

  // Half-closes, then discards what is in flight for a moment so that the
  // client reads the answer instead of a reset; never more than a little.
  void Linger() {
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    Deadline(std::chrono::milliseconds(1000));
    linger_left_ = 256 * 1024;
    Discard();
  }

  void Discard() {
    socket_.async_read_some(asio::buffer(scratch_), [self = shared_from_this()](beast::error_code ec, size_t n) {
      if (ec || n >= self->linger_left_) return self->Close();
      self->linger_left_ -= n;
      self->Discard();
    });
  }

  tcp::socket socket_;
  size_t request_bytes_ = 0;  // body of the request being answered
  asio::steady_timer timer_;
  Shared& shared_;
  beast::flat_buffer buffer_;
  std::optional<Parser> parser_;
  std::optional<http::response<http::string_body>> response_;
  std::string remote_addr_;
  Clock::time_point body_start_;
  uint64_t body_wire_ = 0;
  uint64_t body_held_ = 0;  // of shared_.body_memory, for the request being read or answered
  bool keep_alive_ = true;
  bool head_only_ = false;
  bool idle_ = false;       // waiting for the first byte of a request
  bool in_flight_ = false;  // counted in shared_.in_flight
  bool writing_ = false;    // an answer is being written
  unsigned version_ = 11;
  size_t linger_left_ = 0;
  std::array<char, 4096> scratch_{};
};

// {{url.App.Index}} for every action whose route has no placeholder.
PageValue ActionUrls(const Router& router) {
  std::map<std::string, std::string, std::less<>> urls;
  for (const Route& route : router.routes()) {
    bool plain = true;
    for (const auto& seg : route.segments) plain = plain && seg.kind == RouteSegment::Kind::kLiteral;
    if (plain && route.args.empty()) urls.emplace(route.action, route.path);
  }
  return NestedValues(urls);
}

}  // namespace

// Destroyed bottom up: the pool's queued requests and then the I/O
// context's handlers release their connections while `shared` still lives.
struct Server::Impl {
  std::unique_ptr<Metrics> metrics;
  std::unique_ptr<Site> site;
  Shared shared;
  asio::io_context io;
  // The listening socket and everything that touches it (the accept loop,
  // its pause, the close at Shutdown) run on this strand alone.
  asio::strand<asio::io_context::executor_type> accept_strand{asio::make_strand(io)};
  tcp::acceptor acceptor{accept_strand};
  asio::steady_timer accept_pause{accept_strand};
  // Accepts refused for want of descriptors or memory since the last one
  // that worked (on accept_strand only).
  uint64_t refused_accepts = 0;
  std::unique_ptr<WorkerPool> pool;
  size_t io_threads = 2;
  int port = 0;
  std::chrono::microseconds heartbeat_every{0};
  std::function<void()> heartbeat;
  std::unique_ptr<asio::steady_timer> heartbeat_timer;

  // How long accepting rests when the process or the system is out of
  // descriptors: the listening socket stays readable, and retrying at once
  // would spin an I/O thread until a connection closes.
  static constexpr std::chrono::milliseconds kAcceptPause{100};

  void Beat() {
    heartbeat_timer->expires_after(heartbeat_every);
    heartbeat_timer->async_wait([this](beast::error_code ec) {
      if (ec) return;
      heartbeat();
      Beat();
    });
  }

  static bool OutOfResources(const beast::error_code& ec) {
    return ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system ||
           ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
  }

  void Accept() {
    acceptor.async_accept(asio::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
      if (OutOfResources(ec)) return PauseAccepting(ec);
      try {
        Admit(ec, std::move(socket));
      } catch (const std::exception& e) {
        log::Error("panic: server: accept: %s", e.what());
      } catch (...) {
        log::Error("panic: server: accept: unknown failure");
      }
      Accept();
    });
  }

  void Admit(const beast::error_code& ec, tcp::socket socket) {
    if (ec) return;
    if (refused_accepts > 0) {
      log::Warn("mailweb: accepting connections again after %d refused attempts", refused_accepts);
      refused_accepts = 0;
    }
    if (shared.connections.load() >= shared.limits.max_connections) {
      beast::error_code ignored;
      socket.close(ignored);  // over the cap: closed at once
      return;
    }
    std::make_shared<Connection>(std::move(socket), shared)->Start();
  }

  // Rests kAcceptPause before the next accept; the first refusal of an
  // episode is logged, the end of it too (Admit).
  void PauseAccepting(const beast::error_code& ec) {
    if (refused_accepts++ == 0) {
      log::Warn("mailweb: cannot accept connections: %s (%d open); pausing accepts %d ms at a time until some close",
                ec.message(), shared.connections.load(), static_cast<int>(kAcceptPause.count()));
    }
    accept_pause.expires_after(kAcceptPause);
    accept_pause.async_wait([this](beast::error_code wait_ec) {
      if (wait_ec || !acceptor.is_open()) return;
      Accept();
    });
  }
};

namespace {

// Runs the I/O loop on this thread until it stops. A handler that throws
// despite every guard is logged and the loop goes on: one request's failure
// must not end the process.
void RunIo(asio::io_context& io) {
  for (;;) {
    try {
      io.run();
      return;
    } catch (const std::exception& e) {
      log::Error("panic: server: I/O thread: %s", e.what());
    } catch (...) {
      log::Error("panic: server: I/O thread: unknown failure");
    }
  }
}

}  // namespace

Server::Server() = default;
Server::~Server() { Stop(); }
Server::Server(Server&&) noexcept = default;
Server& Server::operator=(Server&&) noexcept = default;

Status Server::Create(const Config& config, const std::string& base_dir, ActionTable actions, Server* server,
                      StateStore* store) {
  const Limits limits = ReadLimits(config);
  if (limits.max_body_memory < limits.max_body_bytes) {
    // A body between the two would be told to come back later, forever.
    return Status::Error("http.max_body_memory (" + std::to_string(limits.max_body_memory) +
                         ") is smaller than http.max_body_bytes (" + std::to_string(limits.max_body_bytes) +
                         "): a body of the largest size allowed could never be read");
  }
  std::string secret = config.StringOr("app.secret", "");
  // A short key can be guessed offline from one signed cookie.
  if (!secret.empty() && secret.size() < 32) {
    return Status::Error("app.secret is shorter than 32 bytes; make one with: openssl rand -hex 32");
  }
  for (const char* key : {"http.health_allow", "http.health_deep_allow", "http.metrics_allow", "http.trusted_proxies"}) {
    const std::string name = key;
    const std::string fallback = name == "http.metrics_allow"       ? kMetricsAllowDefault
                                 : name == "http.health_deep_allow" ? kHealthDeepAllowDefault
                                                                    : "";
    if (Status s = CheckNets(config, key, fallback); !s.ok()) return s;
  }
  auto impl = std::make_unique<Impl>();
  auto site = std::make_unique<Site>();
  site->config = &config;
  if (Status s = Router::Load(base_dir + "/conf/routes", &site->router); !s.ok()) return s;
  if (Status s = Views::Load(base_dir + "/views", &site->views); !s.ok()) return s;
  RegisterStaticFiles(&actions, base_dir);
  site->actions = std::move(actions);
  if (Status s = ResolveRoutes(site.get()); !s.ok()) return s;
  site->health_allow = config.StringOr("http.health_allow", "");
  site->health_deep_allow = config.StringOr("http.health_deep_allow", kHealthDeepAllowDefault);
  site->metrics_allow = config.StringOr("http.metrics_allow", kMetricsAllowDefault);
  std::vector<std::string> action_names;
  for (const Route& route : site->router.routes()) action_names.push_back(route.action);
  impl->metrics = std::make_unique<Metrics>(action_names);
  site->metrics = impl->metrics.get();

  if (secret.empty()) {
    log::Warn("app.secret is not set: signing sessions with a random key; sessions end with the process");
    secret = RandomSecret();
  }
  site->signer = CookieSigner(secret);
  site->flash_signer = CookieSigner(secret, "flash");
  site->device_signer = CookieSigner(secret, "device");
  std::string prefix = config.StringOr("cookie.prefix", "MAILWEB");
  site->session_cookie = prefix + "_SESSION";
  site->flash_cookie = prefix + "_FLASH";
  site->errors_cookie = prefix + "_ERRORS";
  site->device_cookie = prefix + "_DEVICE";
  site->cookie_options.secure = config.BoolOr("cookie.secure", false);
  site->compress = config.BoolOr("results.compressed", false);
  site->locale = config.StringOr("i18n.default_language", "ja");
  site->action_urls = ActionUrls(site->router);
  site->store = store;
  site->session_limits = SessionLimits::FromConfig(config);
  const std::string trusted_origins = config.StringOr("http.trusted_origins", "");
  for (std::string_view origin : Split(trusted_origins, ',')) {
    origin = Trim(origin);
    if (origin.empty()) continue;
    std::string normal = NormalizeOrigin(origin);
    if (normal.empty()) return Status::Error("http.trusted_origins: not an origin: " + std::string(origin));
    site->trusted_origins.push_back(std::move(normal));
  }

  int64_t threads = config.IntOr("http.threads", 32);
  int64_t queue = config.IntOr("http.queue", 1024);
  impl->pool = std::make_unique<WorkerPool>(static_cast<size_t>(std::max<int64_t>(threads, 1)),
                                            static_cast<size_t>(std::max<int64_t>(queue, 1)));
  impl->shared.site = site.get();
  impl->shared.limits = limits;
  impl->shared.pool = impl->pool.get();
  WorkerPool* pool = impl->pool.get();
  std::atomic<size_t>* connections = &impl->shared.connections;
  impl->metrics->SetGauges([connections] { return static_cast<double>(connections->load()); },
                           [pool] { return static_cast<double>(pool->QueueLength()); });
  impl->io_threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
  impl->site = std::move(site);
  server->impl_ = std::move(impl);
  return Status::OK();
}

Status Server::Bind(const std::string& host, int port) {
  std::string address = host.empty() ? "0.0.0.0" : host;
  beast::error_code ec;
  auto ip = asio::ip::make_address(address, ec);
  if (ec) return Status::Error("cannot listen on " + address + ": " + ec.message());
  tcp::endpoint endpoint(ip, static_cast<unsigned short>(port));
  auto& acceptor = impl_->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  // The backlog follows the system's maximum (net.core.somaxconn).
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    beast::error_code ignored;
    acceptor.close(ignored);
    return Status::Error("cannot listen on " + address + ":" + std::to_string(port) + ": " + ec.message());
  }
  impl_->port = acceptor.local_endpoint().port();
  return Status::OK();
}

int Server::port() const { return impl_->port; }

void Server::Serve() {
  Impl& impl = *impl_;
  // Requests on the worker threads hold no I/O operation while they run;
  // without this the loop would end once the acceptor closes at Shutdown.
  auto keep_running = asio::make_work_guard(impl.io);
  asio::post(impl.accept_strand, [&impl] { impl.Accept(); });
  if (impl.heartbeat && impl.heartbeat_every.count() > 0) {
    impl.heartbeat_timer = std::make_unique<asio::steady_timer>(impl.io);
    impl.Beat();
  }
  std::vector<std::thread> others;
  for (size_t i = 1; i < impl.io_threads; ++i) others.emplace_back([&impl] { RunIo(impl.io); });
  RunIo(impl.io);
  for (auto& t : others) t.join();
}

void Server::CheckHealthSoon(bool notes_are_warnings) {
  const Site* site = impl_->site.get();
  if (!impl_->pool->TryPost([site, notes_are_warnings] { LogHealthAtStart(*site, notes_are_warnings); })) {
    log::Warn("mailweb: health at start: not checked (the request queue is full)");
  }
}

void Server::Stop() {
  if (!impl_) return;
  impl_->io.stop();
  impl_->pool->Stop();
}

void Server::SetHeartbeat(std::chrono::microseconds every, std::function<void()> beat) {
  impl_->heartbeat_every = every;
  impl_->heartbeat = std::move(beat);
}

Server::ShutdownResult Server::Shutdown(std::chrono::milliseconds timeout) {
  Impl& impl = *impl_;
  const auto deadline = Clock::now() + timeout;
  impl.shared.stopping = true;
  // The acceptor belongs to its strand; the port closes as soon as an I/O
  // thread runs this there.
  auto closed = std::make_shared<std::promise<void>>();
  asio::post(impl.accept_strand, [&impl, closed] {
    beast::error_code ignored;
    impl.acceptor.close(ignored);
    impl.accept_pause.cancel();
    closed->set_value();
  });
  closed->get_future().wait_until(deadline);
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard<std::mutex> lock(impl.shared.live_mutex);
    for (auto& [raw, weak] : impl.shared.live) {
      if (auto c = weak.lock()) open.push_back(std::move(c));
    }
  }
  for (auto& c : open) asio::post(c->executor(), [c] { c->Drain(); });
  open.clear();
  // Requests being read or answered (and the backend commands they run)
  // end by themselves; nothing is cut short here.
  while (impl.shared.connections.load() > 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ShutdownResult result;
  result.drained = impl.shared.connections.load() == 0;
  result.running = result.drained ? 0 : impl.shared.in_flight.load();
  impl.io.stop();
  return result;
}

const Site& Server::site() const { return *impl_->site; }

}  // namespace platform
