#pragma once
// Who a request comes from, and over which scheme, behind reverse proxies;
// and address lists (addresses and CIDR blocks) for settings that admit
// clients.
//
//   http.trusted_proxies = 127.0.0.1, 192.0.2.10
//
// Name each proxy by its address: a CIDR block is read too, but then every
// host in it may name any client.
//
// Thread-safe: pure functions of their arguments; the configuration is read
// at each call.

#include <string>
#include <string_view>

#include "platform/config.h"
#include "platform/context.h"
#include "platform/status.h"

namespace platform {

// The client's address: the socket's (`remote_addr`), unless the socket's
// address is one of `http.trusted_proxies` (comma-separated addresses and
// CIDR blocks, IPv4 or IPv6; empty by default). Then the X-Forwarded-For
// entries (every such header, in order, split at commas) are read from the
// right, skipping trusted proxies, and the first untrusted one is the
// client; when every entry is trusted, the leftmost. A client's own
// X-Forwarded-For is therefore never believed: only what the trusted proxy
// appended decides. Entries that are no addresses are untrusted texts and
// are returned as they stand (trimmed).
std::string ClientAddress(const Request& request, const Config& config);

// Whether the peer is one of `http.trusted_proxies`.
bool FromTrustedProxy(const Request& request, const Config& config);

// The scheme the client used: "https" when the peer is a trusted proxy whose
// last X-Forwarded-Proto entry is "https" (any case); otherwise "http" (this
// server speaks plain HTTP itself). A client's own header is never believed.
std::string ClientScheme(const Request& request, const Config& config);

// The unit in which a client's address is counted (the sign-in throttle):
// an IPv4 address as it stands (an IPv4-mapped IPv6 one unmapped), an IPv6
// address by the /64 it lies in, which one client usually holds whole
// ("2001:db8:1:2::/64"); any other text as it stands.
std::string AddressGroup(std::string_view address);

// Whether `address` is inside one of the comma-separated `nets`; entries
// that cannot be read match nothing.
bool InNets(std::string_view address, std::string_view nets);

// An error naming setting `key` and its first entry that is neither an
// address nor a CIDR block; OK for an empty or good list. For start-up.
Status CheckNets(const Config& config, const std::string& key, const std::string& fallback = "");

// CheckNets for `http.trusted_proxies`.
Status CheckTrustedProxies(const Config& config);

}  // namespace platform
