#pragma once
// Browsers that signed in before: the device cookie (platform's
// RequestContext::device, signed by the site) holds, for each of the last
// few accounts signed in from this browser, the account's folded name
// (platform::FoldName) and a random device id. The sign-in guard judges
// such a browser's attempts by the device's own counter, so that guesses
// from elsewhere do not lock the account's owner out.
//
//   KnownDeviceId(c, " Taro")   -> "9f2c..." when this browser signed in as taro before, else ""
//   RememberDevice(c, "taro")   after a success: a fresh id for taro, written with the answer
//
// Read and write the request's own context only.

#include <string>
#include <string_view>

#include "platform/context.h"

namespace controllers {

// The device id this browser holds for the account typed as `account`, or
// the empty text.
std::string KnownDeviceId(const platform::RequestContext& c, std::string_view account);

// Gives the browser a new device id for the account whose folded name is
// `folded` (FoldAccountName: never longer than 256 bytes), keeping its ids
// for the few accounts used last.
void RememberDevice(platform::RequestContext& c, std::string_view folded);

}  // namespace controllers
