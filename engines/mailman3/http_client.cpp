/*
 * Sends HTTP/1.1 requests over one kept connection with Boost.Beast, on a private io_context that
 * runs only while a call waits. Send builds the request, and Impl connects on demand (resolve, TCP
 * connect, then the TLS handshake over https) and does the write and the read. Every socket wait
 * goes through Await, which sets the stream's expiry before it starts the operation. Impl holds
 * either a plain or a TLS stream, chosen by the parsed URL, along with the read buffer and the
 * open flag; Close resets all of them together. A failed exchange on a reused connection is tried
 * once more on a fresh one if no byte of the answer had arrived.
 */
#include "http_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <optional>
#include <string_view>

namespace mailman3 {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using platform::Status;

namespace {

// Answers larger than this are refused rather than held in memory.
constexpr size_t kMaxAnswer = size_t{1} << 30;

// The parts of the base URL. host_header keeps the authority as written, brackets and port
// included, for the Host header; host and port go to the resolver.
struct Url {
  bool tls = false;
  std::string host;  // without brackets
  std::string port;
  std::string host_header;
  std::string path;  // "" or "/3.1"
};

// "http[s]://host[:port][/path]"; host may be a bracketed IPv6 address.
Status ParseUrl(std::string_view text, Url* out) {
  Url url;
  if (text.starts_with("http://")) {
    text.remove_prefix(7);
  } else if (text.starts_with("https://")) {
    url.tls = true;
    text.remove_prefix(8);
  } else {
    return Status::Error("the URL is neither http:// nor https://");
  }
  const size_t slash = text.find('/');
  std::string_view authority = text.substr(0, slash);
  url.path = slash == std::string_view::npos ? "" : std::string(text.substr(slash));
  url.host_header = std::string(authority);
  std::string_view port;
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return Status::Error("the URL's host has no closing \"]\"");
    url.host = std::string(authority.substr(1, close - 1));
    std::string_view rest = authority.substr(close + 1);
    // After "]" there may be nothing, or ":" with at least one character after it. "[::1]" takes
    // the default port; "[::1]:" and "[::1]x" are refused.
    if (!rest.empty() && (rest[0] != ':' || rest.size() == 1)) return Status::Error("the URL's port is not a number");
    if (!rest.empty()) port = rest.substr(1);
  } else {
    // rfind takes the last colon, so "h:8001" splits into "h" and "8001". With no colon, substr(0,
    // npos) keeps the whole authority as the host.
    const size_t colon = authority.rfind(':');
    url.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (url.host.empty()) return Status::Error("the URL has no host");
  if (port.empty()) port = url.tls ? "443" : "80";
  // Only the characters are checked here, not the range of the number.
  if (port.find_first_not_of("0123456789") != std::string_view::npos) {
    return Status::Error("the URL's port is not a number");
  }
  url.port = std::string(port);
  *out = std::move(url);
  return Status::OK();
}

std::string Base64(std::string_view in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Every 3 input bytes become 4 characters, and a short last group is padded with "=", so 10
  // bytes give 16 characters.
  out.reserve((in.size() + 2) / 3 * 4);
  for (size_t i = 0; i < in.size(); i += 3) {
    const size_t n = std::min<size_t>(3, in.size() - i);
    // Up to three bytes are packed high byte first into 24 bits, which are then read out as four
    // 6-bit indexes.
    uint32_t v = static_cast<unsigned char>(in[i]) << 16;
    if (n > 1) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    if (n > 2) v |= static_cast<unsigned char>(in[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += n > 1 ? kAlphabet[(v >> 6) & 63] : '=';
    out += n > 2 ? kAlphabet[v & 63] : '=';
  }
  return out;
}

}  // namespace

struct HttpClient::Impl {
  Url url;
  Status url_status;
  std::string authorization;
  std::chrono::seconds timeout;
  asio::io_context io;
  std::optional<ssl::context> tls;
  std::optional<beast::ssl_stream<beast::tcp_stream>> secure;
  std::optional<beast::tcp_stream> plain;
  beast::flat_buffer buffer;
  bool open = false;

  // The TCP stream under whichever stream is in use; its expiry is what bounds each Await.
  beast::tcp_stream& Lowest() { return url.tls ? beast::get_lowest_layer(*secure) : *plain; }

  // Runs the operation started by `start` (which calls back with an error
  // code) until it ends; `limit` bounds the wait.
  template <class Start>
  beast::error_code Await(std::chrono::steady_clock::duration limit, Start start) {
    // Starts as would_block, so success is reported only if the handler actually ran and stored
    // its code.
    beast::error_code result = asio::error::would_block;
    Lowest().expires_after(limit);
    start([&result](beast::error_code ec, auto&&...) { result = ec; });
    // run returns with the context stopped once it runs out of work, and a stopped context would
    // return at once on the next run, so it is restarted first.
    io.restart();
    io.run();
    return result;
  }

  Status Reason(const beast::error_code& ec, std::string_view what) const {
    // For timeouts the message gives the configured wait in seconds instead of the library's text.
    if (ec == beast::error::timeout) {
      return Status::Error(std::string(what) + ": no progress for " + std::to_string(timeout.count()) + " s");
    }
    return Status::Error(std::string(what) + ": " + ec.message());
  }

  void Close() {
    beast::error_code ignored;
    if (plain) plain->socket().close(ignored);
    // For TLS the raw socket is closed directly, without a TLS shutdown exchange, so closing does
    // not wait on the server.
    if (secure) beast::get_lowest_layer(*secure).socket().close(ignored);
    plain.reset();
    secure.reset();
    // Clearing the buffer drops bytes read ahead on the old connection, so they are not parsed as
    // part of a later answer.
    buffer.clear();
    open = false;
  }

  Status Connect() {
    Close();
    tcp::resolver resolver(io);
    tcp::resolver::results_type endpoints;
    beast::error_code ec = asio::error::would_block;
    resolver.async_resolve(url.host, url.port, [&](beast::error_code e, tcp::resolver::results_type r) {
      ec = e;
      endpoints = std::move(r);
    });
    io.restart();
    // Resolving has no stream expiry to bound it, so run_for limits the wait instead.
    io.run_for(timeout);
    if (ec == asio::error::would_block) {
      // On a timeout the resolve is cancelled and the context is run again, so the handler
      // finishes before the locals it captured by reference go out of scope.
      resolver.cancel();
      io.restart();
      io.run();
      return Status::Error("resolving " + url.host + ": no answer for " + std::to_string(timeout.count()) + " s");
    }
    if (ec) return Reason(ec, "resolving " + url.host);
    if (url.tls) {
      // The TLS context, with the system's default authorities and peer verification, is built
      // once and reused by every later connection.
      if (!tls) {
        tls.emplace(ssl::context::tls_client);
        tls->set_default_verify_paths();
        tls->set_verify_mode(ssl::verify_peer);
      }
      secure.emplace(io, *tls);
      secure->set_verify_callback(ssl::host_name_verification(url.host));
      // Sends the host name in the handshake (SNI) so the server can present the matching
      // certificate; host_name_verification above checks that name against it.
      if (!SSL_set_tlsext_host_name(secure->native_handle(), url.host.c_str())) {
        return Status::Error("TLS: cannot name the host");
      }
    } else {
      plain.emplace(io);
    }
    ec = Await(timeout, [&](auto handler) { Lowest().async_connect(endpoints, handler); });
    if (ec) return Reason(ec, "connecting");
    if (url.tls) {
      ec = Await(timeout, [&](auto handler) { secure->async_handshake(ssl::stream_base::client, handler); });
      if (ec) return Reason(ec, "TLS");
    }
    open = true;
    return Status::OK();
  }

  template <class Stream>
  Status Exchange(Stream& stream, const http::request<http::string_body>& request, HttpExchange* x,
                  bool* answered) {
    // Each write, and each read_some below, waits at most `timeout` for progress, while `deadline`
    // caps the whole answer at 60 times the timeout: 600 s for a 10 s timeout.
    beast::error_code ec = Await(timeout, [&](auto handler) { http::async_write(stream, request, handler); });
    if (ec) return Reason(ec, "sending");
    http::response_parser<http::string_body> parser;
    parser.body_limit(kMaxAnswer);
    const auto deadline = std::chrono::steady_clock::now() + timeout * 60;
    while (!parser.is_done()) {
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) {
        return Status::Error("receiving: the answer took more than " + std::to_string(timeout.count() * 60) + " s");
      }
      ec = Await(std::min<std::chrono::steady_clock::duration>(timeout, left),
                 [&](auto handler) { http::async_read_some(stream, buffer, parser, handler); });
      // Any successful read counts as part of the answer, so Send will not try again once this is
      // set, even if a later read fails.
      if (ec) return Reason(ec, "receiving");
      *answered = true;
    }
    auto& response = parser.get();
    x->status = response.result_int();
    x->location = std::string(response[http::field::location]);
    x->response_body = std::move(response.body());
    // If the server does not keep the connection alive it is closed now, so the next Send connects
    // afresh.
    if (!response.keep_alive()) Close();
    return Status::OK();
  }
};

// A URL that cannot be used is stored rather than reported here; every Send then returns that same
// error.
HttpClient::HttpClient(std::string url, const std::string& credentials, std::chrono::seconds timeout)
    : url_(std::move(url)), impl_(std::make_unique<Impl>()) {
  impl_->url_status = ParseUrl(url_, &impl_->url);
  impl_->authorization = "Basic " + Base64(credentials);
  impl_->timeout = timeout;
}

HttpClient::~HttpClient() { impl_->Close(); }

Status HttpClient::Send(HttpExchange* x) {
  Impl& c = *impl_;
  if (!c.url_status.ok()) return c.url_status;
  const http::verb verb = http::string_to_verb(x->method);
  if (verb == http::verb::unknown) return Status::Error("unknown method " + x->method);
  // 11 means HTTP/1.1; the URL's path goes before the caller's target.
  http::request<http::string_body> request(verb, c.url.path + x->target, 11);
  request.set(http::field::host, c.url.host_header);
  request.set(http::field::authorization, c.authorization);
  request.set(http::field::user_agent, "mailweb-mailman3");
  request.set(http::field::accept, "application/json");
  if (!x->content_type.empty()) {
    request.set(http::field::content_type, x->content_type);
    request.body() = x->body;
  }
  // prepare_payload sets the length headers from the body.
  request.prepare_payload();
  // A kept connection may have been closed by the server while idle: then
  // nothing of the answer arrives, and one fresh connection is tried.
  for (int attempt = 0;; ++attempt) {
    // Noted before connecting: only a connection carried over from an earlier Send may be tried a
    // second time.
    const bool reused = c.open;
    if (!c.open) {
      if (Status st = c.Connect(); !st.ok()) {
        c.Close();
        return st;
      }
    }
    bool answered = false;
    Status st = c.url.tls ? c.Exchange(*c.secure, request, x, &answered)
                          : c.Exchange(*c.plain, request, x, &answered);
    if (st.ok()) return st;
    c.Close();
    // The error is returned if the connection was new, if part of the answer had arrived, or on
    // the second attempt; otherwise the loop goes round once with a fresh connection.
    if (!reused || answered || attempt > 0) return st;
  }
}

}  // namespace mailman3
