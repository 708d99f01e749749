/*
 * Registers four actions that serve files from a directory under the base directory or under a
 * module's directory. Each handler turns its route arguments into a directory and an optional
 * fixed file for Serve. Serve canonicalizes both paths and returns 404 unless the target exists
 * inside the directory. A directory gets an HTML listing when listings are allowed, and a file is
 * sent whole with a content type chosen from its extension.
 */
#include "platform/static_files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace platform {

namespace {

namespace fs = std::filesystem;

// The lookup uses the exact, case-sensitive extension, and only the last one counts. "a.tar.gz"
// looks up ".gz" and "LOGO.PNG" looks up ".PNG", and both fall back to application/octet-stream.
std::string ContentTypeOf(const fs::path& path) {
  static const std::map<std::string, std::string, std::less<>> kTypes = {
      {".css", "text/css; charset=utf-8"},   {".js", "text/javascript; charset=utf-8"},
      {".html", "text/html; charset=utf-8"}, {".txt", "text/plain; charset=utf-8"},
      {".json", "application/json"},         {".svg", "image/svg+xml"},
      {".png", "image/png"},                 {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},               {".gif", "image/gif"},
      {".ico", "image/x-icon"},              {".webp", "image/webp"},
      {".woff2", "font/woff2"},              {".woff", "font/woff"},
  };
  auto it = kTypes.find(path.extension().string());
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

std::string HtmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Whether `inner` is `root` or lies below it (both canonical).
bool IsWithin(const fs::path& root, const fs::path& inner) {
  // Compares path elements, not characters: root /srv/pub with inner /srv/public/x fails at "pub"
  // against "public", where a string prefix test would pass.
  auto r = root.begin(), i = inner.begin();
  for (; r != root.end(); ++r, ++i) {
    if (i == inner.end() || *r != *i) return false;
  }
  return true;
}

ActionResult NotFound() { return ActionResult::Error("Not Found", 404); }

std::string Listing(const fs::path& dir, const std::string& url_path) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string() + (entry.is_directory() ? "/" : ""));
  }
  std::sort(names.begin(), names.end());
  std::string base = url_path.empty() || url_path.back() == '/' ? url_path : url_path + "/";
  std::string html = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + HtmlEscape(url_path) +
                     "</title></head><body><ul>\n";
  for (const auto& name : names) {
    // The slash that marks a directory is taken off before encoding and added back after, so only
    // the name passes through EncodePathSegment.
    std::string link = EncodePathSegment(name.back() == '/' ? name.substr(0, name.size() - 1) : name);
    if (name.back() == '/') link += '/';
    html += "<li><a href=\"" + HtmlEscape(base + link) + "\">" + HtmlEscape(name) + "</a></li>\n";
  }
  return html + "</ul></body></html>\n";
}

ActionResult Serve(RequestContext& c, const fs::path& dir, const std::string& fixed_file, bool listings) {
  std::string file = fixed_file;
  if (file.empty()) file = BindText(c.params, "filepath");
  // A NUL byte is rejected before the text reaches the filesystem calls.
  if (file.find('\0') != std::string::npos) return NotFound();
  std::error_code ec;
  fs::path root = fs::canonical(dir, ec);
  if (ec) return NotFound();
  // relative_path drops any root, so a request for "/etc/passwd" becomes root/etc/passwd instead
  // of replacing root.
  fs::path wanted = root / fs::path(file).relative_path();
  // canonical resolves "..", "." and symbolic links and fails when the path does not exist. A
  // missing file is therefore a 404 here, and IsWithin checks where the path really leads.
  fs::path target = fs::canonical(wanted, ec);
  if (ec || !IsWithin(root, target)) return NotFound();
  if (fs::is_directory(target, ec)) {
    if (!listings) return NotFound();
    return ActionResult::Content(Listing(target, c.request.path), "text/html; charset=utf-8");
  }
  if (!fs::is_regular_file(target, ec)) return NotFound();
  std::ifstream in(target, std::ios::binary);
  if (!in) return NotFound();
  std::stringstream body;
  body << in.rdbuf();
  return ActionResult::Content(body.str(), ContentTypeOf(target));
}

fs::path Under(const std::string& base_dir, const std::string& dir) {
  fs::path p(dir);
  return p.is_absolute() ? p : fs::path(base_dir) / p;
}

std::string Arg(const RequestContext& c, size_t i) {
  return c.route != nullptr && i < c.route->args.size() ? c.route->args[i] : std::string();
}

}  // namespace

void RegisterStaticFiles(ActionTable* table, const std::string& base_dir) {
  auto plain = [base_dir](bool listings) {
    return [base_dir, listings](RequestContext& c) {
      return Serve(c, Under(base_dir, Arg(c, 0)), Arg(c, 1), listings);
    };
  };
  auto module = [base_dir](bool listings) {
    return [base_dir, listings](RequestContext& c) {
      std::string name = Arg(c, 0);
      // A name that is empty, holds a slash, or is "." or ".." gives 404 before any path is built.
      if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return NotFound();
      return Serve(c, Under(base_dir + "/modules/" + name, Arg(c, 1)), Arg(c, 2), listings);
    };
  };
  table->Add("Static.Serve", plain(false));
  table->Add("Static.ServeDir", plain(true));
  table->Add("Static.ServeModule", module(false));
  table->Add("Static.ServeModuleDir", module(true));
}

}  // namespace platform
