/*
 * Reads one named section of the INI file named by MAILWEB_ENGINES_CONF into a Section map, reads
 * owner-only secret files, and prints a fatal reason before exiting. LoadSection hands a Reading
 * to ini_parse, whose callback OnValue keeps only the keys of the wanted section. The Section
 * getters then read from that map.
 */
#include "common/engine_config.h"

#include <ini.h>
#include <sys/stat.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

namespace engines {

namespace {

// Callback state for ini_parse: the section sought, the Section being filled, and whether any key
// of it was seen.
struct Reading {
  std::string_view wanted;
  Section* out;
  bool found = false;
};

int OnValue(void* user, const char* section, const char* name, const char* value) {
  auto* r = static_cast<Reading*>(user);
  // Returning nonzero tells ini_parse to go on. Section names compare exactly, so [LDAP] does not
  // match ldap, and a section header with no keys never sets found.
  if (r->wanted != section) return 1;
  r->found = true;
  std::string_view v = value;
  // Only a matched pair of quotes is stripped: "a b" becomes a b, while a lone quote of size 1
  // stays as it is.
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  // A key repeated in the section keeps its last value.
  r->out->values.insert_or_assign(std::string(name), std::string(v));
  return 1;
}

}  // namespace

std::optional<std::string> Section::Find(std::string_view key) const {
  auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

std::string Section::Get(std::string_view key, std::string_view fallback) const {
  auto v = Find(key);
  return v ? *v : std::string(fallback);
}

long long Section::GetInt(std::string_view key, long long fallback) const {
  auto v = Find(key);
  if (!v || v->empty()) return fallback;
  long long n = 0;
  // from_chars takes an optional minus but no plus or blanks, and the end check refuses trailing
  // text. So 42 gives 42, while 42s, a value with a leading blank, or one outside long long gives
  // the fallback.
  auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  if (ec != std::errc() || end != v->data() + v->size()) return fallback;
  return n;
}

platform::Status LoadSection(std::string_view name, Section* out) {
  const char* path = std::getenv("MAILWEB_ENGINES_CONF");
  if (path == nullptr || *path == '\0') return platform::Status::Error("MAILWEB_ENGINES_CONF is not set");
  Section section;
  section.name = std::string(name);
  // The Section is filled locally, and *out is written only after every check passes, so on error
  // it keeps its old content.
  Reading reading{name, &section};
  int rc = ini_parse(path, OnValue, &reading);
  // A negative result means the file could not be opened or read; a positive one is the first line
  // that failed to parse.
  if (rc < 0) return platform::Status::Error(std::string("cannot read ") + path);
  if (rc > 0) return platform::Status::Error(std::string(path) + ": line " + std::to_string(rc) + " cannot be parsed");
  if (!reading.found) return platform::Status::Error(std::string(path) + ": no [" + std::string(name) + "] section");
  *out = std::move(section);
  return platform::Status::OK();
}

platform::Status ReadSecretFile(const std::string& path, std::string* secret) {
  if (path.empty()) return platform::Status::Error("no secret file is configured");
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return platform::Status::Error("cannot read secret file " + path);
  if (!S_ISREG(st.st_mode)) return platform::Status::Error("secret file " + path + " is not a regular file");
  if ((st.st_mode & 077) != 0) {
    return platform::Status::Error("secret file " + path + " may be read by others (chmod 600 it)");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return platform::Status::Error("cannot read secret file " + path);
  std::stringstream text;
  text << in.rdbuf();
  std::string value = text.str();
  // One line end is dropped, LF first and then CR: abc followed by CR LF gives abc, while abc
  // followed by two LFs keeps one LF.
  if (!value.empty() && value.back() == '\n') value.pop_back();
  if (!value.empty() && value.back() == '\r') value.pop_back();
  *secret = std::move(value);
  return platform::Status::OK();
}

void Die(std::string_view reason, int status) {
  std::cerr << reason << '\n';
  // Flushed so that the reason is written before the process ends.
  std::cerr.flush();
  std::exit(status);
}

}  // namespace engines
