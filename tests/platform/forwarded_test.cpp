// The scheme a client used behind a reverse proxy, and address lists in
// settings.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/client_address.h"

namespace platform {
namespace {

TEST(ForwardedTest, SchemeOnlyFromATrustedProxysLastEntry) {
  struct Case {
    const char* what;
    std::string remote, proxies;
    std::vector<std::string> proto;  // X-Forwarded-Proto headers
    std::string scheme;
  } cases[] = {
      {"no header", "127.0.0.1", "127.0.0.1", {}, "http"},
      {"a trusted proxy says https", "127.0.0.1", "127.0.0.1", {"https"}, "https"},
      {"in any case", "10.0.0.7", "10.0.0.0/8", {"HTTPS"}, "https"},
      {"a trusted proxy says http", "127.0.0.1", "127.0.0.1", {"http"}, "http"},
      {"an untrusted peer is not believed", "192.0.2.1", "127.0.0.1", {"https"}, "http"},
      {"no proxies trusted", "127.0.0.1", "", {"https"}, "http"},
      {"the nearest proxy's entry decides", "127.0.0.1", "127.0.0.1", {"https, http"}, "http"},
      {"the last header decides", "127.0.0.1", "127.0.0.1", {"http", "https"}, "https"},
      {"anything else is http", "127.0.0.1", "127.0.0.1", {"gopher"}, "http"},
  };
  // Each row builds a request from a peer address and zero or more X-Forwarded-Proto headers, with
  // http.trusted_proxies as the only setting. The header is believed only when the peer is in that
  // list. The last entry of the last header then decides, compared case-insensitively, and only
  // "https" yields https.
  for (const auto& c : cases) {
    Request request;
    request.remote_addr = c.remote;
    for (const auto& p : c.proto) request.headers.emplace("X-Forwarded-Proto", p);
    const Config config(std::map<std::string, std::string, std::less<>>{{"http.trusted_proxies", c.proxies}});
    EXPECT_EQ(ClientScheme(request, config), c.scheme) << c.what;
    // FromTrustedProxy is checked directly against InNets, and an empty list trusts no peer.
    EXPECT_EQ(FromTrustedProxy(request, config), !c.proxies.empty() && InNets(c.remote, c.proxies)) << c.what;
  }
}

// CheckNets accepts a comma-separated list of addresses and CIDR blocks. An unset key falls back
// to the given default, and the first entry that is neither, such as a host name or an octet over
// 255, is reported together with the setting's name.
TEST(ForwardedTest, CheckNetsNamesTheSettingAndItsBadEntry) {
  const Config config(std::map<std::string, std::string, std::less<>>{
      {"http.metrics_allow", "127.0.0.1, ::1, 10.0.0.0/8"}, {"http.health_allow", "10.0.0.1, localhost"}});
  EXPECT_TRUE(CheckNets(config, "http.metrics_allow").ok());
  EXPECT_TRUE(CheckNets(config, "http.unset", "").ok());
  EXPECT_EQ(CheckNets(config, "http.health_allow").message(),
            "http.health_allow: not an address or CIDR block: localhost");
  EXPECT_EQ(CheckNets(config, "http.unset", "::1, 300.0.0.1").message(),
            "http.unset: not an address or CIDR block: 300.0.0.1");
}

}  // namespace
}  // namespace platform
