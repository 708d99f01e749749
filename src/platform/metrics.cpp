/*
 * Counts requests and backend command runs in atomic counters and duration histograms, and writes
 * them, with two gauges and the sign-in counters, in the Prometheus text format. The constructor
 * fixes the sets of actions and commands, so RequestDone and CommandRan only look up an existing
 * slot and bump it with relaxed atomics. Render reads each counter on its own, so a scrape taken
 * during updates may mix older and newer values. Unknown actions fall to "none" and unknown
 * commands to "other".
 */
#include "platform/metrics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace platform {

namespace {

// Per-action status slots 0 to 599; statuses outside 100..599 all land in slot 599.
constexpr int kStatuses = 600;
// Metrics::KnownAnswers and "other".
constexpr size_t kAnswerSlots = 3;
// Each counter stands alone, so no ordering between them is needed.
constexpr auto kRelaxed = std::memory_order_relaxed;

// Zero, negative and NaN durations count as 0; 0.0000015 s rounds to 2 microseconds.
uint64_t Micros(double seconds) { return seconds > 0 ? static_cast<uint64_t>(std::llround(seconds * 1e6)) : 0; }

// A number as the text format writes it: whole numbers without a point.
std::string Number(double value) {
  char text[64];
  // %.9g writes 0.005 as "0.005" and 1 as "1".
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

// Fixed six decimals from whole microseconds avoid float rounding in the sum: 1500000 becomes
// "1.500000".
std::string Seconds(uint64_t micros) {
  char text[64];
  std::snprintf(text, sizeof text, "%llu.%06llu", static_cast<unsigned long long>(micros / 1000000),
                static_cast<unsigned long long>(micros % 1000000));
  return text;
}

void Header(std::string* out, const char* name, const char* type, const char* help) {
  *out += "# HELP ";
  *out += name;
  *out += ' ';
  *out += help;
  *out += "\n# TYPE ";
  *out += name;
  *out += ' ';
  *out += type;
  *out += '\n';
}

}  // namespace

// Counts into the first bucket whose bound is at least `seconds`; a value above every bound
// reaches only the count and sum, which is how it shows up under +Inf. Buckets are stored per
// range and summed in Render.
void DurationHistogram::Observe(double seconds) {
  size_t i = 0;
  while (i < kBounds.size() && seconds > kBounds[i]) ++i;
  if (i < kBounds.size()) buckets_[i].fetch_add(1, kRelaxed);
  micros_.fetch_add(Micros(seconds), kRelaxed);
  count_.fetch_add(1, kRelaxed);
}

void DurationHistogram::Render(const std::string& name, const std::string& labels, std::string* out) const {
  // Read the count first: buckets added meanwhile can only make them larger,
  // and +Inf is then at least every finite bucket.
  const uint64_t count = count_.load(kRelaxed);
  uint64_t cumulative = 0;
  const std::string sep = labels.empty() ? "" : ",";
  for (size_t i = 0; i < kBounds.size(); ++i) {
    cumulative += buckets_[i].load(kRelaxed);
    *out += name + "_bucket{" + labels + sep + "le=\"" + Number(kBounds[i]) + "\"} " + std::to_string(cumulative) + "\n";
  }
  // Count and buckets are read separately, so the larger is taken to keep +Inf and _count at least
  // the last cumulative bucket.
  const uint64_t total = std::max(count, cumulative);
  *out += name + "_bucket{" + labels + sep + "le=\"+Inf\"} " + std::to_string(total) + "\n";
  const std::string braces = labels.empty() ? "" : "{" + labels + "}";
  *out += name + "_sum" + braces + " " + Seconds(micros_.load(kRelaxed)) + "\n";
  *out += name + "_count" + braces + " " + std::to_string(total) + "\n";
}

struct Metrics::Action {
  std::string name;
  // Indexed by status code, as chosen in RequestDone.
  std::array<std::atomic<uint64_t>, kStatuses> by_status{};
  DurationHistogram duration;
};

struct Metrics::Command {
  std::string name;
  std::atomic<uint64_t> runs{0};
  std::atomic<uint64_t> failures{0};
  // By KnownAnswers' index; the last is "other".
  std::array<std::atomic<uint64_t>, kAnswerSlots> answers{};
  DurationHistogram duration;
};

const std::vector<std::string>& Metrics::KnownCommands() {
  static const std::vector<std::string> kCommands = {"mm-lists",  "mm-create", "mm-config",        "mm-delete",
                                                     "mm-members", "user-db",  "user-vacant-name", "ssh-command-local"};
  return kCommands;
}

const std::vector<std::string>& Metrics::KnownAnswers() {
  // user-db's unknown user or wrong password, user-vacant-name's name in use
  // (models/user.cpp).
  static const std::vector<std::string> kAnswers = {"not_found", "taken"};
  static_assert(kAnswerSlots == 3, "one slot per known answer and one for the others");
  return kAnswers;
}

// The three fixed names are always added; sorting and removing duplicates are needed by
// FindAction's binary search. Commands keep KnownCommands' order with "other" last, the slot
// CommandRan falls back to.
Metrics::Metrics(const std::vector<std::string>& actions) {
  std::vector<std::string> names = actions;
  names.insert(names.end(), {"none", "healthz", "metrics"});
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  for (auto& name : names) {
    actions_.push_back(std::make_unique<Action>());
    actions_.back()->name = std::move(name);
  }
  for (const auto& name : KnownCommands()) {
    commands_.push_back(std::make_unique<Command>());
    commands_.back()->name = name;
  }
  commands_.push_back(std::make_unique<Command>());
  commands_.back()->name = "other";
}

Metrics::~Metrics() = default;

Metrics::Action* Metrics::FindAction(std::string_view name) const {
  auto it = std::lower_bound(actions_.begin(), actions_.end(), name,
                             [](const auto& action, std::string_view n) { return action->name < n; });
  if (it != actions_.end() && (*it)->name == name) return it->get();
  // An unknown action counts as "none", which the constructor always adds, so the recursion goes
  // one level at most.
  return name == "none" ? nullptr : FindAction("none");
}

void Metrics::RequestDone(std::string_view action, int status, double seconds) {
  Action* a = FindAction(action);
  if (a == nullptr) return;
  // E.g. 404 uses slot 404, while 42 or 700 use slot 599.
  const int index = status >= 100 && status < kStatuses ? status : kStatuses - 1;
  a->by_status[static_cast<size_t>(index)].fetch_add(1, kRelaxed);
  a->duration.Observe(seconds);
}

void Metrics::CommandRan(std::string_view command, double seconds, bool ok, std::string_view answer) {
  // Starts at "other" and is replaced by a linear match over the known names.
  Command* c = commands_.back().get();
  for (auto& known : commands_) {
    if (known->name == command) {
      c = known.get();
      break;
    }
  }
  c->runs.fetch_add(1, kRelaxed);
  if (!ok) c->failures.fetch_add(1, kRelaxed);
  if (!answer.empty()) {
    const auto& known = KnownAnswers();
    // An answer not in the list gives the end index 2, the "other" slot; "taken" gives 1. Empty
    // answers are not counted at all.
    const size_t index = static_cast<size_t>(std::find(known.begin(), known.end(), answer) - known.begin());
    c->answers[std::min(index, kAnswerSlots - 1)].fetch_add(1, kRelaxed);
  }
  c->duration.Observe(seconds);
}

// Gauges left unset render as 0.
void Metrics::SetGauges(std::function<double()> open_connections, std::function<double()> queue_length) {
  open_connections_ = std::move(open_connections);
  queue_length_ = std::move(queue_length);
}

std::string Metrics::Render() const {
  std::string out;
  out.reserve(16 * 1024);
  Header(&out, "mailweb_requests_total", "counter", "Requests answered, by action and status.");
  for (const auto& a : actions_) {
    const std::string action = EscapeLabelValue(a->name);
    // Zero counts are skipped, so only seen action and status pairs appear; the backend counters
    // below are written for every command even at zero.
    for (int status = 0; status < kStatuses; ++status) {
      const uint64_t n = a->by_status[static_cast<size_t>(status)].load(kRelaxed);
      if (n == 0) continue;
      out += "mailweb_requests_total{action=\"" + action + "\",status=\"" + std::to_string(status) + "\"} " +
             std::to_string(n) + "\n";
    }
  }
  Header(&out, "mailweb_request_duration_seconds", "histogram",
         "Time from a complete request to its answer, by action.");
  for (const auto& a : actions_) {
    a->duration.Render("mailweb_request_duration_seconds", "action=\"" + EscapeLabelValue(a->name) + "\"", &out);
  }

  Header(&out, "mailweb_backend_runs_total", "counter", "Backend command runs, by command.");
  for (const auto& c : commands_) {
    out += "mailweb_backend_runs_total{command=\"" + EscapeLabelValue(c->name) + "\"} " +
           std::to_string(c->runs.load(kRelaxed)) + "\n";
  }
  Header(&out, "mailweb_backend_failures_total", "counter",
         "Backend command runs that failed (not started, signal, a non-zero exit that is not an answer), by command.");
  for (const auto& c : commands_) {
    out += "mailweb_backend_failures_total{command=\"" + EscapeLabelValue(c->name) + "\"} " +
           std::to_string(c->failures.load(kRelaxed)) + "\n";
  }
  Header(&out, "mailweb_backend_answers_total", "counter",
         "Backend command runs that ended with a non-zero exit status that is one of the command's answers "
         "(not failures), by command and answer.");
  const auto& answers = KnownAnswers();
  for (const auto& c : commands_) {
    for (size_t i = 0; i < kAnswerSlots; ++i) {
      const uint64_t n = c->answers[i].load(kRelaxed);
      if (n == 0) continue;
      // The last slot has no entry in KnownAnswers and is labelled "other".
      const std::string& outcome = i < answers.size() ? answers[i] : std::string("other");
      out += "mailweb_backend_answers_total{command=\"" + EscapeLabelValue(c->name) + "\",outcome=\"" +
             EscapeLabelValue(outcome) + "\"} " + std::to_string(n) + "\n";
    }
  }
  Header(&out, "mailweb_backend_duration_seconds", "histogram", "Backend command run time, by command.");
  for (const auto& c : commands_) {
    c->duration.Render("mailweb_backend_duration_seconds", "command=\"" + EscapeLabelValue(c->name) + "\"", &out);
  }

  Header(&out, "mailweb_open_connections", "gauge", "Client connections open now.");
  out += "mailweb_open_connections " + Number(open_connections_ ? open_connections_() : 0) + "\n";
  Header(&out, "mailweb_worker_queue_length", "gauge", "Complete requests waiting for a request thread.");
  out += "mailweb_worker_queue_length " + Number(queue_length_ ? queue_length_() : 0) + "\n";
  Header(&out, "mailweb_sign_in_failures_total", "counter", "Sign-ins refused for a wrong name or password.");
  out += "mailweb_sign_in_failures_total " + std::to_string(sign_in_failures_.load(kRelaxed)) + "\n";
  Header(&out, "mailweb_sign_in_throttled_total", "counter",
         "Sign-ins refused without asking the directory, after repeated failures.");
  out += "mailweb_sign_in_throttled_total " + std::to_string(sign_in_throttled_.load(kRelaxed)) + "\n";
  return out;
}

// Escapes backslash, double quote and line feed as the text format requires for label values; all
// other bytes pass through unchanged.
std::string EscapeLabelValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char ch : value) {
    if (ch == '\\') {
      out += "\\\\";
    } else if (ch == '"') {
      out += "\\\"";
    } else if (ch == '\n') {
      out += "\\n";
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace platform
