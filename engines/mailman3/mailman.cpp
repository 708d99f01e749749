/*
 * Shared steps for talking to Mailman's REST API. They build list ids and paths, turn answers into
 * Status errors or JSON, read a list's config and rosters, change memberships and run many calls
 * in parallel. Single calls take a RestClient. RunBounded instead gives each worker thread its own
 * client built from the settings, so tasks never share a connection. SyncModeration ties these
 * together: it compares a roster from GetRoster with a set of lower-case posters and sends only
 * the moderation changes needed.
 */
#include "mailman.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "checks.h"

namespace mailman3 {

namespace {

std::string Text(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Both parts are lower-cased, so "Team" at "Example.org" gives "team.example.org".
std::string ListId(std::string_view name, std::string_view domain) { return Lower(name) + "." + Lower(domain); }

std::string ListPath(std::string_view list_id) { return "/lists/" + Segment(list_id); }

platform::Status Failure(std::string_view what, const RestResponse& response) {
  return platform::Status::Error(std::string(what) + ": " + response.Reason());
}

platform::Status ParseObject(const RestResponse& response, nlohmann::json* out) {
  *out = nlohmann::json::parse(response.body, nullptr, false);
  if (!out->is_object()) return platform::Status::Error("Mailman answered with something other than a JSON object");
  return platform::Status::OK();
}

std::vector<const nlohmann::json*> EntriesOf(const nlohmann::json& body) {
  std::vector<const nlohmann::json*> out;
  auto entries = body.find("entries");
  if (entries == body.end() || !entries->is_array()) return out;
  out.reserve(entries->size());
  for (const auto& e : *entries) {
    // Entries that are not objects are skipped; the pointers stay valid only while `body` lives.
    if (e.is_object()) out.push_back(&e);
  }
  return out;
}

RosterEntry RosterEntryOf(const nlohmann::json& e) {
  return {Text(e, "email"), Text(e, "display_name"), Text(e, "member_id"), Text(e, "moderation_action")};
}

platform::Status GetConfig(RestClient& rest, std::string_view list_id, nlohmann::json* config, bool* found) {
  RestResponse r;
  platform::Status st = rest.Get(ListPath(list_id) + "/config", &r);
  if (!st.ok()) return st;
  *found = r.status != 404;
  if (r.status == 404) return platform::Status::OK();
  if (!r.ok()) return Failure("reading the list's settings", r);
  return ParseObject(r, config);
}

platform::Status GetRoster(RestClient& rest, std::string_view list_id, std::string_view role,
                           std::vector<RosterEntry>* out) {
  // Page by page: Mailman builds a whole answer before it sends a byte, at
  // about 2 ms a member, so one answer for a large list would outlast the
  // timeout; pages keep it making progress.
  constexpr size_t kPage = 1000;
  out->clear();
  std::set<std::string> seen;  // a roster changing meanwhile may shift an entry across pages
  for (size_t page = 1;; ++page) {
    RestResponse r;
    platform::Status st = rest.Get(ListPath(list_id) + "/roster/" + Segment(role) +
                                       "?count=" + std::to_string(kPage) + "&page=" + std::to_string(page),
                                   &r);
    if (!st.ok()) return st;
    if (!r.ok()) return Failure("reading the list's " + std::string(role) + "s", r);
    nlohmann::json body;
    st = ParseObject(r, &body);
    if (!st.ok()) return st;
    const auto entries = EntriesOf(body);
    for (const nlohmann::json* e : entries) {
      // Entries are told apart by member_id, so one that shifts onto the next page is kept only
      // once.
      if (seen.insert(Text(*e, "member_id")).second) out->push_back(RosterEntryOf(*e));
    }
    auto total = body.find("total_size");
    // Another page is requested only while total_size says more remain and this page was full.
    // With 2500 members, pages 1 and 2 are full and page 3 (500 entries) ends the loop; a missing
    // total_size ends it after page 1.
    const bool more = total != body.end() && total->is_number_unsigned() &&
                      page * kPage < total->get<size_t>() && entries.size() == kPage;
    if (!more) return platform::Status::OK();
  }
}

platform::Status AddOwner(RestClient& rest, std::string_view list_id, std::string_view email) {
  RestResponse r;
  platform::Status st = rest.Post(
      "/members", {{"list_id", std::string(list_id)}, {"subscriber", std::string(email)}, {"role", "owner"}}, &r);
  if (!st.ok()) return st;
  // A 409 answer is taken as success, so adding the same owner twice does not fail.
  if (!r.ok() && r.status != 409) return Failure("adding the owner " + std::string(email), r);
  return platform::Status::OK();
}

platform::Status RemoveMembership(RestClient& rest, std::string_view member_id) {
  RestResponse r;
  platform::Status st = rest.Delete("/members/" + Segment(member_id), {}, &r);
  if (!st.ok()) return st;
  // A 404 is taken as success, so removing a membership that is already gone does not fail.
  if (!r.ok() && r.status != 404) return Failure("removing a membership", r);
  return platform::Status::OK();
}

platform::Status SetModeration(RestClient& rest, std::string_view member_id, std::string_view action) {
  RestResponse r;
  platform::Status st = rest.Patch("/members/" + Segment(member_id), {{"moderation_action", std::string(action)}}, &r);
  if (!st.ok()) return st;
  if (!r.ok()) return Failure("setting a member's moderation", r);
  return platform::Status::OK();
}

BoundedResult RunBounded(const Settings& settings, size_t count,
                         const std::function<platform::Status(RestClient&, size_t)>& task) {
  BoundedResult result;
  // `next` hands out indexes, so each task runs at most once. After any failure, `stop` keeps
  // workers from claiming new indexes, though tasks already running finish.
  std::atomic<size_t> next{0};
  std::atomic<size_t> done{0};
  std::atomic<bool> stop{false};
  std::mutex mu;
  auto worker = [&] {
    RestClient rest(settings);
    while (!stop.load()) {
      const size_t i = next.fetch_add(1);
      if (i >= count) break;
      platform::Status st = task(rest, i);
      if (st.ok()) {
        done.fetch_add(1);
        continue;
      }
      stop.store(true);
      std::lock_guard<std::mutex> lock(mu);
      // Only the first failure is kept; the mutex is needed because several workers may fail at
      // the same time.
      if (result.first.ok()) result.first = st;
    }
  };
  // The pool holds at most `concurrency` threads and never more than the number of tasks. The
  // calling thread counts as one of them, so concurrency 4 with 10 tasks starts 3 extra threads.
  // With a count of 0 or a concurrency of 0, no task runs.
  const size_t threads = std::min<size_t>(static_cast<size_t>(settings.concurrency), count);
  std::vector<std::jthread> pool;
  for (size_t t = 1; t < threads; ++t) pool.emplace_back(worker);
  if (threads > 0) worker();
  pool.clear();  // joins
  result.done = done.load();
  // Workers push `next` past `count` as they look for the end, so it is clamped.
  result.started = std::min(next.load(), count);
  return result;
}

platform::Status SyncModeration(const Settings& settings, const std::vector<RosterEntry>& members,
                                const std::set<std::string>& posters) {
  std::vector<std::pair<std::string, std::string>> changes;  // member id, action
  for (const auto& m : members) {
    // Posters are matched on the lower-cased email, so the set must hold lower-case addresses.
    const bool poster = posters.count(Lower(m.email)) > 0;
    if (poster && m.moderation_action != "accept") changes.emplace_back(m.member_id, "accept");
    // A member who is not a poster but holds "accept" is sent an empty action. Members whose
    // action already matches get no call.
    if (!poster && m.moderation_action == "accept") changes.emplace_back(m.member_id, "");
  }
  BoundedResult r = RunBounded(settings, changes.size(), [&](RestClient& rest, size_t i) {
    return SetModeration(rest, changes[i].first, changes[i].second);
  });
  return r.first;
}

}  // namespace mailman3
