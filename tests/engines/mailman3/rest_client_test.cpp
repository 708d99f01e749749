// The REST client's timeout bounds a wait without progress, not an answer
// that keeps arriving: Mailman cannot be made to trickle, so a few lines of
// Python's HTTP server stand for it here.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>
#include <string>

#include "rest_client.h"
#include "support/daemons.h"
#include "support/temp_dir.h"

namespace mm3test {
namespace {

// /trickle answers 40 bytes, one every 0.1 s (4 s in all); /stall answers
// after 3 s of silence. Connections are kept (HTTP/1.1) until idle for
// 0.5 s, when the server closes them; with a certificate and key as its
// second and third arguments it speaks https.
constexpr const char* kServer = R"(
import http.server, ssl, sys, time
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    timeout = 0.5
    def do_GET(self):
        if self.path == '/stall':
            time.sleep(3)
        self.send_response(200)
        self.send_header('Content-Length', '40')
        self.end_headers()
        for _ in range(40):
            self.wfile.write(b'x')
            self.wfile.flush()
            if self.path == '/trickle':
                time.sleep(0.1)
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(('127.0.0.1', int(sys.argv[1])), Handler)
if len(sys.argv) > 3:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[2], sys.argv[3])
    server.socket = context.wrap_socket(server.socket, server_side=True)
server.serve_forever()
)";

// The server above on a free port of 127.0.0.1, in `dir`; `tls` holds the
// certificate and key files for https, or nothing.
struct StandIn {
  StandIn(const testsupport::TempDir& dir, const std::vector<std::string>& tls = {})
      : port(testsupport::FreePort()), daemon(Argv(dir, port, tls), dir.path() + "/server.log", port) {}
  static std::vector<std::string> Argv(const testsupport::TempDir& dir, int port, const std::vector<std::string>& tls) {
    const std::string script = dir.path() + "/server.py";
    std::ofstream(script) << kServer;
    std::vector<std::string> argv = {"/usr/bin/python3", script, std::to_string(port)};
    argv.insert(argv.end(), tls.begin(), tls.end());
    return argv;
  }
  std::string Url(const char* scheme) const { return std::string(scheme) + "://127.0.0.1:" + std::to_string(port); }
  int port;
  testsupport::Daemon daemon;
};

mailman3::Settings SettingsFor(const std::string& url) {
  mailman3::Settings settings;
  settings.url = url;
  settings.password = "unused";
  settings.timeout_seconds = 1;
  return settings;
}

TEST(RestClientTest, TheTimeoutBoundsSilenceNotALongAnswer) {
  testsupport::TempDir dir;
  StandIn server(dir);
  ASSERT_TRUE(server.daemon.ready()) << server.daemon.Log();
  const mailman3::Settings settings = SettingsFor(server.Url("http"));
  mailman3::RestClient rest(settings);
  mailman3::RestResponse r;
  ASSERT_TRUE(rest.Get("/trickle", &r).ok());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, std::string(40, 'x'));

  platform::Status st = rest.Get("/stall", &r);
  EXPECT_FALSE(st.ok());
  EXPECT_TRUE(st.message().starts_with("cannot reach Mailman at " + settings.url)) << st.message();
}

// The connection is kept between requests; one the server closed while idle
// is opened again without an error.
TEST(RestClientTest, AConnectionClosedWhileIdleIsOpenedAgain) {
  testsupport::TempDir dir;
  StandIn server(dir);
  ASSERT_TRUE(server.daemon.ready()) << server.daemon.Log();
  mailman3::RestClient rest(SettingsFor(server.Url("http")));
  for (int i = 0; i < 3; ++i) {
    mailman3::RestResponse r;
    ASSERT_TRUE(rest.Get("/now", &r).ok()) << i;
    EXPECT_EQ(r.body, std::string(40, 'x'));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));  // past the server's idle limit
  }
}

// Over https the certificate must hold: one the system's authorities did
// not sign is refused.
TEST(RestClientTest, AnUntrustedCertificateIsRefused) {
  testsupport::TempDir dir;
  const std::string cert = dir.path() + "/cert.pem", key = dir.path() + "/key.pem";
  testsupport::CommandResult made =
      testsupport::RunCommand({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                               "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1"});
  ASSERT_EQ(made.status, 0) << made.err;
  StandIn server(dir, {cert, key});
  ASSERT_TRUE(server.daemon.ready()) << server.daemon.Log();
  mailman3::RestClient rest(SettingsFor(server.Url("https")));
  mailman3::RestResponse r;
  platform::Status st = rest.Get("/now", &r);
  EXPECT_FALSE(st.ok());
  EXPECT_NE(st.message().find("TLS"), std::string::npos) << st.message();
}

}  // namespace
}  // namespace mm3test
