// A bare Boost.Beast server answering "hello" with TCP_NODELAY on, on the
// same engine and I/O threads as the server's frame: the second yardstick
// of bench/pipeline.sh.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// Each handler captures a shared_ptr to the session, which keeps it alive. When a handler returns
// without starting another operation, the last reference goes and the socket closes.
class Session : public std::enable_shared_from_this<Session> {
 public:
  explicit Session(tcp::socket socket) : socket_(std::move(socket)) {
    socket_.set_option(tcp::no_delay(true));
  }
  void Read() {
    // Reset for each request on a kept-alive connection. buffer_ is kept, since it may already
    // hold bytes of the next request.
    request_ = {};
    http::async_read(socket_, buffer_, request_, [self = shared_from_this()](beast::error_code ec, size_t) {
      // Any read error, including the peer closing, ends the session.
      if (ec) return;
      self->Answer();
    });
  }

 private:
  void Answer() {
    response_ = {};
    response_.result(http::status::ok);
    response_.version(request_.version());
    response_.set(http::field::content_type, "text/plain");
    response_.body() = "hello";
    response_.keep_alive(request_.keep_alive());
    // Sets Content-Length to 5 for the body "hello".
    response_.prepare_payload();
    http::async_write(socket_, response_, [self = shared_from_this()](beast::error_code ec, size_t) {
      // response_ is a member because async_write uses it until the write completes.
      if (ec || !self->response_.keep_alive()) return;
      self->Read();
    });
  }

  tcp::socket socket_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  http::response<http::string_body> response_;
};

void Accept(tcp::acceptor& acceptor, asio::io_context& io) {
  // Each connection gets its own strand, so one session's handlers never run at the same time even
  // with several threads. The accept is armed again after both success and failure.
  acceptor.async_accept(asio::make_strand(io), [&](beast::error_code ec, tcp::socket socket) {
    if (!ec) std::make_shared<Session>(std::move(socket))->Read();
    Accept(acceptor, io);
  });
}

int main(int argc, char** argv) {
  // A write to a closed peer then returns an error instead of killing the process.
  std::signal(SIGPIPE, SIG_IGN);
  unsigned short port = static_cast<unsigned short>(argc > 1 ? std::atoi(argv[1]) : 9103);
  int threads = argc > 2 ? std::atoi(argv[2]) : 2;
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), port});
  Accept(acceptor, io);
  std::vector<std::thread> others;
  // Runs threads-1 extra threads alongside the main thread, so a thread count of 1 or less runs on
  // the main thread alone.
  for (int i = 1; i < threads; ++i) others.emplace_back([&] { io.run(); });
  io.run();
}
