/*
 * Converts between the site's list-line fields and the values in a Mailman 3 list's config
 * resource. Each mapping comes as a pair: one direction builds what is sent to Mailman, the other
 * reads it back. RecordFromConfig applies the reading halves to a config object, and ListLine then
 * joins the record into one tab-separated line. Missing or wrongly typed JSON values read as empty
 * strings, so a partial config still gives a line.
 */
#include "list_fields.h"

#include <ctime>

#include "checks.h"

namespace mailman3 {

namespace {

constexpr std::string_view kCreatedByPrefix = "mailweb-created-by:";

// A missing key or a value that is not a string gives "" rather than an error.
std::string Text(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string Join(const std::vector<std::string>& items) {
  std::string out;
  // Items are joined with "," and each is passed through OneLine; commas inside an item are not
  // escaped.
  for (size_t i = 0; i < items.size(); ++i) out += (i > 0 ? "," : "") + OneLine(items[i]);
  return out;
}

// Reads exactly `width` digits at text[*pos].
bool Digits(std::string_view text, size_t* pos, size_t width, int* value) {
  // On failure *pos and *value are left as they were. On success *pos moves past the digits:
  // "2026-" read at 0 with width 4 gives 2026 and pos 4.
  if (*pos + width > text.size()) return false;
  int v = 0;
  for (size_t i = 0; i < width; ++i) {
    const char c = text[*pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *pos += width;
  *value = v;
  return true;
}

bool Expect(std::string_view text, size_t* pos, char c) {
  if (*pos >= text.size() || text[*pos] != c) return false;
  ++*pos;
  return true;
}

}  // namespace

int64_t KilobytesFromMegabytes(int64_t megabytes) { return megabytes * 1024; }

// Rounds up, so 1 KB gives 1 MB, 1024 gives 1 and 1025 gives 2; converting back with
// KilobytesFromMegabytes never loosens a limit.
int64_t MegabytesFromKilobytes(int64_t kilobytes) { return kilobytes <= 0 ? 0 : (kilobytes + 1023) / 1024; }

bool ActionsForPostFrom(std::string_view post_from, PostActions* out) {
  if (post_from == "any") {
    *out = {"accept", "accept"};
  } else if (post_from == "members") {
    *out = {"accept", "reject"};
  } else if (post_from == "posters") {
    *out = {"reject", "reject"};
  } else {
    return false;
  }
  return true;
}

std::string PostFromOf(std::string_view member_action, std::string_view nonmember_action) {
  // Accepting non-members decides it whatever the member action is. A member action of "defer"
  // still counts as "members", and any other pair, such as "hold" with "reject", reads as
  // "posters".
  if (nonmember_action == "accept") return "any";
  if (member_action == "accept" || member_action == "defer") return "members";
  return "posters";
}

bool MungingForReplyTo(std::string_view reply_to, std::string* out) {
  if (reply_to == "none") {
    *out = "no_munging";
  } else if (reply_to == "list") {
    *out = "point_to_list";
  } else if (reply_to == "no_munging" || reply_to == "point_to_list" || reply_to == "explicit_header" ||
             reply_to == "explicit_header_only") {
    *out = std::string(reply_to);
  } else {
    return false;
  }
  return true;
}

std::string ReplyToOf(std::string_view munging) {
  if (munging == "no_munging") return "none";
  if (munging == "point_to_list") return "list";
  // Other values pass through unchanged, including the "" that a missing field gives.
  return std::string(munging);
}

std::string NewsgroupForCreatedBy(std::string_view created_by) {
  return std::string(kCreatedByPrefix) + std::string(created_by);
}

std::string CreatedByOf(std::string_view linked_newsgroup) {
  // Values without the prefix, such as a real newsgroup name or "", mean a list made elsewhere.
  if (!linked_newsgroup.starts_with(kCreatedByPrefix)) return "";
  return std::string(linked_newsgroup.substr(kCreatedByPrefix.size()));
}

std::string LocalTimeOf(std::string_view created_at) {
  std::tm t{};
  size_t pos = 0;
  int year, month, day, hour, minute, second;
  // Only the leading date and time are read, so the fraction after the seconds, as in
  // "09:27:00.511698", is ignored. Any other form in the first 19 characters gives "".
  if (!Digits(created_at, &pos, 4, &year) || !Expect(created_at, &pos, '-') || !Digits(created_at, &pos, 2, &month) ||
      !Expect(created_at, &pos, '-') || !Digits(created_at, &pos, 2, &day) || !Expect(created_at, &pos, 'T') ||
      !Digits(created_at, &pos, 2, &hour) || !Expect(created_at, &pos, ':') || !Digits(created_at, &pos, 2, &minute) ||
      !Expect(created_at, &pos, ':') || !Digits(created_at, &pos, 2, &second)) {
    return "";
  }
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // timegm reads the fields as UTC, and localtime_r then expresses that same instant in the local
  // zone.
  const time_t when = timegm(&t);
  std::tm local{};
  if (when == static_cast<time_t>(-1) || localtime_r(&when, &local) == nullptr) return "";
  char out[32];
  if (std::strftime(out, sizeof out, "%Y-%m-%d %H:%M:%S", &local) == 0) return "";
  return out;
}

ListRecord RecordFromConfig(const nlohmann::json& config, std::vector<std::string> owners) {
  ListRecord r;
  r.name = Text(config, "list_name");
  r.domain = Text(config, "mail_host");
  r.display = Text(config, "display_name");
  r.description = Text(config, "description");
  r.owners = std::move(owners);
  auto posters = config.find("accept_these_nonmembers");
  if (posters != config.end() && posters->is_array()) {
    for (const auto& p : *posters) {
      if (p.is_string()) r.posters.push_back(p.get<std::string>());
    }
  }
  auto size = config.find("max_message_size");
  // Only an integer max_message_size is read; a missing one leaves size_mb at 0, the same as no
  // limit.
  if (size != config.end() && size->is_number_integer()) r.size_mb = MegabytesFromKilobytes(size->get<int64_t>());
  r.post_from = PostFromOf(Text(config, "default_member_action"), Text(config, "default_nonmember_action"));
  r.reply_to = ReplyToOf(Text(config, "reply_goes_to_list"));
  r.created_by = CreatedByOf(Text(config, "linked_newsgroup"));
  r.created = LocalTimeOf(Text(config, "created_at"));
  return r;
}

std::string ListLine(const ListRecord& r) {
  return OneLine(r.name) + "\t" + OneLine(r.domain) + "\t" + OneLine(r.display) + "\t" + OneLine(r.description) +
         "\t" + Join(r.owners) + "\t" + Join(r.posters) + "\t" + std::to_string(r.size_mb) + "\t" +
         OneLine(r.post_from) + "\t" + OneLine(r.reply_to) + "\t" + OneLine(r.created_by) + "\t" +
         OneLine(r.created) + "\n";
}

}  // namespace mailman3
