// The REST client's timeout bounds a wait without progress, not an answer
// that keeps arriving: Mailman cannot be made to trickle, so a few lines of
// Python's HTTP server stand for it here.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "rest_client.h"
#include "support/daemons.h"
#include "support/temp_dir.h"

namespace mm3test {
namespace {

// /trickle answers 40 bytes, one every 0.1 s (4 s in all); /stall answers
// after 3 s of silence.
constexpr const char* kServer = R"(
import http.server, sys, time
class Handler(http.server.BaseHTTPRequestHandler):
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
http.server.ThreadingHTTPServer(('127.0.0.1', int(sys.argv[1])), Handler).serve_forever()
)";

TEST(RestClientTest, TheTimeoutBoundsSilenceNotALongAnswer) {
  testsupport::TempDir dir;
  const std::string script = dir.path() + "/server.py";
  std::ofstream(script) << kServer;
  const int port = testsupport::FreePort();
  testsupport::Daemon server({"/usr/bin/python3", script, std::to_string(port)}, dir.path() + "/server.log", port);
  ASSERT_TRUE(server.ready()) << server.Log();

  mailman3::Settings settings;
  settings.url = "http://127.0.0.1:" + std::to_string(port);
  settings.password = "unused";
  settings.timeout_seconds = 1;
  mailman3::RestClient rest(settings);
  mailman3::RestResponse r;
  ASSERT_TRUE(rest.Get("/trickle", &r).ok());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, std::string(40, 'x'));

  platform::Status st = rest.Get("/stall", &r);
  EXPECT_FALSE(st.ok());
  EXPECT_TRUE(st.message().starts_with("cannot reach Mailman at " + settings.url)) << st.message();
}

}  // namespace
}  // namespace mm3test
