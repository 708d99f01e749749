#pragma once
// Binding of the record parameters MList and Forward from the submitted
// parameters "<name>.<Field>" (see platform/params.h for the rules).
//
//   mlist.Name=team&mlist.PostSizeLimit=abc&mlist.name=x
//     -> MList{Name: "team", PostSizeLimit: 0}     ("name" is no field)
//   forward.Local=on -> Forward{Local: true}; forward.Local absent -> false
//
// The list fields (Owners, Posters, Members; Addresses, MobileAddresses)
// are never bound: the actions fill them from the free-text parameters.

#include <string_view>

#include "models/forward.h"
#include "models/mlist.h"
#include "platform/params.h"

namespace controllers {

// A fresh MList from the parameters "<record>.<Field>".
models::MList BindMList(const platform::Params& params, std::string_view record);
// A fresh Forward from the parameters "<record>.<Field>".
models::Forward BindForward(const platform::Params& params, std::string_view record);

}  // namespace controllers
