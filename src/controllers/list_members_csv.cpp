// The members of a list as a CSV download (App.MembersCsv), for the owners
// of the list only, as the member page.
#include <string>

#include "controllers/actions.h"
#include "controllers/csv_export.h"
#include "controllers/list_common.h"

namespace controllers::App {

ActionResult MembersCsv(RequestContext& c, const std::string& mlname) {
  models::MList mlist;
  if (auto stop = LookUpOwnedList(c, mlname, true, &mlist)) return *stop;
  c.response_headers.emplace("Content-Disposition",
                             "attachment; filename=\"" + MembersCsvFileName(mlist.Name) + "\"");
  return ActionResult::Content(MembersCsvText(mlist.Members), "text/csv; charset=utf-8");
}

}  // namespace controllers::App
