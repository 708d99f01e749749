/*
 * Calls the plugin's REST resources under /plugins/<plugin>/ for the lists, one list, a roster, a
 * batch of member changes and the moderation sync, each as one request. Every public function
 * first sets *absent from an empty settings.plugin and then returns OK without sending anything.
 * Otherwise it sends through RestClient and hands the answer to Judge. Judge turns a 404 into
 * *absent, any other non-2xx answer into an error Status, and a 2xx body into a parsed JSON
 * object. Callers check the Status and then *absent before they use any other output.
 */
#include "plugin_client.h"

#include <algorithm>

namespace mailman3 {

namespace {

using platform::Status;

// True only when the body has a boolean "found" that is true; a missing key or a non-boolean value
// counts as not found.
bool Found(const nlohmann::json& body) {
  auto it = body.find("found");
  return it != body.end() && it->is_boolean() && it->get<bool>();
}

// The plugin name is escaped as one path segment, e.g. plugin "mailweb" gives "/plugins/mailweb".
std::string Root(const Settings& settings) { return "/plugins/" + Segment(settings.plugin); }

// Judges a plugin answer: a 404 means no plugin; another failure is `what`'s.
Status Judge(const Status& sent, const RestResponse& r, std::string_view what, nlohmann::json* body,
             bool* absent) {
  *absent = false;
  // A request that got no HTTP answer passes its Status through unchanged, and r is not looked at.
  if (!sent.ok()) return sent;
  if (r.status == 404) {
    *absent = true;
    return Status::OK();
  }
  // Any other non-2xx answer becomes an error that names `what`, e.g. "reading the lists".
  if (!r.ok()) return Failure(what, r);
  // Only a 2xx answer reaches ParseObject, whose Status is returned.
  return ParseObject(r, body);
}

// Owners come from the "owners" array, skipping non-string items; a missing or non-array key gives
// no owners.
ListRecord RecordOf(const nlohmann::json& entry) {
  std::vector<std::string> owners;
  auto it = entry.find("owners");
  if (it != entry.end() && it->is_array()) {
    for (const auto& o : *it) {
      if (o.is_string()) owners.push_back(o.get<std::string>());
    }
  }
  std::sort(owners.begin(), owners.end());  // Mailman keeps no order of its own
  return RecordFromConfig(entry, std::move(owners));
}

}  // namespace

Status PluginLists(RestClient& rest, const Settings& settings, const std::set<std::string>* owners,
                   std::vector<ListRecord>* out, bool* absent) {
  *absent = settings.plugin.empty();
  // With the plugin switched off, no request is made and *absent tells the caller to use the
  // standard resources.
  if (*absent) return Status::OK();
  std::string path = Root(settings) + "/lists?domain=" + Escape(settings.domain);
  if (owners != nullptr) {
    // One owner= parameter per owner, escaped, e.g. owners {a@x} gives "...?domain=D&owner=a%40x".
    for (const auto& o : *owners) path += "&owner=" + Escape(o);
    // No owner at all still means "of these owners": none.
    if (owners->empty()) return Status::OK();
  }
  RestResponse r;
  nlohmann::json body;
  Status st = Judge(rest.Get(path, &r), r, "reading the lists", &body, absent);
  // On an error or a missing plugin, out is left untouched.
  if (!st.ok() || *absent) return st;
  out->clear();
  // out is replaced only after a good answer, with one record per entry of the body.
  for (const nlohmann::json* e : EntriesOf(body)) out->push_back(RecordOf(*e));
  return Status::OK();
}

Status PluginList(RestClient& rest, const Settings& settings, std::string_view list_id, ListRecord* out,
                  bool* found, bool* absent) {
  *absent = settings.plugin.empty();
  *found = false;
  if (*absent) return Status::OK();
  RestResponse r;
  nlohmann::json body;
  Status st = Judge(rest.Get(Root(settings) + "/lists/" + Segment(list_id), &r), r, "reading the list", &body,
                    absent);
  if (!st.ok() || *absent) return st;
  *found = Found(body);
  auto list = body.find("list");
  // out is written only when the list was found and "list" is an object; otherwise it keeps its
  // earlier value.
  if (*found && list != body.end() && list->is_object()) *out = RecordOf(*list);
  return Status::OK();
}

Status PluginRoster(RestClient& rest, const Settings& settings, std::string_view list_id, std::string_view role,
                    std::vector<RosterEntry>* out, bool* found, bool* absent) {
  *absent = settings.plugin.empty();
  *found = false;
  if (*absent) return Status::OK();
  RestResponse r;
  nlohmann::json body;
  // The error names the role, e.g. role "owner" gives "reading the list's owners".
  Status st = Judge(rest.Get(Root(settings) + "/lists/" + Segment(list_id) + "/roster/" + Segment(role), &r), r,
                    "reading the list's " + std::string(role) + "s", &body, absent);
  if (!st.ok() || *absent) return st;
  *found = Found(body);
  // out is cleared even when found is false, so a missing list gives an empty roster.
  out->clear();
  for (const nlohmann::json* e : EntriesOf(body)) out->push_back(RosterEntryOf(*e));
  return Status::OK();
}

Status PluginChangeMembers(RestClient& rest, const Settings& settings, std::string_view list_id,
                           const std::vector<std::string>& additions, const std::vector<std::string>& removals,
                           MemberChangeCounts* counts, bool* found, bool* absent) {
  *absent = settings.plugin.empty();
  *found = false;
  *counts = {};
  // The counts and *found are reset before the early return, so the caller never sees values from
  // an earlier call.
  if (*absent) return Status::OK();
  Form form;
  form.reserve(additions.size() + removals.size());
  // Removals go into the form before additions, each as a repeated "remove" or "add" field.
  for (const auto& r : removals) form.emplace_back("remove", r);
  for (const auto& a : additions) form.emplace_back("add", a);
  RestResponse r;
  nlohmann::json body;
  Status st = Judge(rest.Post(Root(settings) + "/lists/" + Segment(list_id) + "/members", form, &r), r,
                    "changing the members", &body, absent);
  if (!st.ok() || *absent) return st;
  *found = Found(body);
  auto count = [&](const char* key) -> size_t {
    auto it = body.find(key);
    // Only an unsigned integer is taken; a missing key or any other JSON type reads as 0.
    return it != body.end() && it->is_number_unsigned() ? it->get<size_t>() : 0;
  };
  counts->added = count("added");
  counts->removed = count("removed");
  return Status::OK();
}

Status PluginSyncModeration(RestClient& rest, const Settings& settings, std::string_view list_id, bool* absent) {
  *absent = settings.plugin.empty();
  if (*absent) return Status::OK();
  RestResponse r;
  nlohmann::json body;
  // Sends an empty form; the parsed body is dropped, and only the Status and *absent reach the
  // caller.
  return Judge(rest.Post(Root(settings) + "/lists/" + Segment(list_id) + "/moderation", {}, &r), r,
               "keeping the members' moderation in step with the posters", &body, absent);
}

std::string PluginAbsentNote(const Settings& settings) {
  // The wording tells apart a plugin switched off in the settings from a plugin Mailman does not
  // have.
  if (settings.plugin.empty()) {
    return "note: [mailman3] plugin is empty: one REST request per list and per member (slower)";
  }
  return "note: Mailman has no plugin \"" + settings.plugin +
         "\" (mailweb-mailman3-plugin): one REST request per list and per member (slower)";
}

}  // namespace mailman3
