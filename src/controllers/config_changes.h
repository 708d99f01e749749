#pragma once
// Which settings a settings change alters, for its confirmation page, which
// shows each altered one as old -> new and the others as unchanged.
//
//   c.page_values.set("changed", ConfigChangedValue(current, mlist));
//
// Pure; safe from any number of threads.

#include "models/mlist.h"
#include "platform/page_value.h"

namespace controllers {

// An object of truth values, one per setting the form can change: Owners,
// Posters, PostFrom, ReplyTo, PostSizeLimit. Owners and posters count as
// changed when the set of addresses (ignoring case) differs: their order
// and the case of a letter make no difference to mail. Any: true when one
// of them is.
platform::PageValue ConfigChangedValue(const models::MList& current, const models::MList& next);

}  // namespace controllers
