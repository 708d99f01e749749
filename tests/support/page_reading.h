#pragma once
// Reading what a rendered page shows, for tests that go through HTTP; and
// building form posts from a base form.
//
//   EXPECT_EQ(TextArea(page, "membersStr"), "a@x.jp  A\n");
//   EXPECT_EQ(ShownError(page, "mlist-Name"), "メーリングリスト名は必須です。");
//   Form post = WithChanges(base, {{"mlist.Name", ""}});

#include <string>
#include <vector>

#include "support/http.h"

namespace testsupport {

// The text inside the text area `id`, as a browser shows it (the line break
// right after the opening tag is not part of it), still HTML-escaped.
inline std::string TextArea(const Response& page, const std::string& id) {
  size_t at = page.body.find("<textarea id=\"" + id + "\"");
  if (at == std::string::npos) return "<no text area " + id + ">";
  size_t open = page.body.find('>', at) + 1;
  size_t close = page.body.find("</textarea>", open);
  std::string text = page.body.substr(open, close - open);
  if (!text.empty() && text.front() == '\n') text.erase(0, 1);
  return text;
}

// The error a page shows for the field whose element id is `id`
// ("mlist-Name", "membersStr"), or for the whole form with "form", still
// HTML-escaped; "" when it shows none.
inline std::string ShownError(const Response& page, const std::string& id) {
  const std::string open = "id=\"" + id + "-error\">";
  size_t at = page.body.find(open);
  if (at == std::string::npos) return "";
  at += open.size();
  return page.body.substr(at, page.body.find('<', at) - at);
}

// The text of the element with id `id` up to the next tag, still
// HTML-escaped ("<no ID>" when there is no such element).
inline std::string ElementText(const Response& page, const std::string& id) {
  const std::string open = "id=\"" + id + "\">";
  size_t at = page.body.find(open);
  if (at == std::string::npos) return "<no " + id + ">";
  at += open.size();
  return page.body.substr(at, page.body.find('<', at) - at);
}

// The texts of the <li> items of the list with id `id`.
inline std::vector<std::string> ListItems(const Response& page, const std::string& id) {
  size_t at = page.body.find("id=\"" + id + "\"");
  if (at == std::string::npos) return {"<no " + id + ">"};
  size_t end = page.body.find("</ul>", at);
  std::vector<std::string> items;
  for (size_t li = page.body.find("<li>", at); li < end; li = page.body.find("<li>", li + 1)) {
    size_t text = li + 4;
    items.push_back(page.body.substr(text, page.body.find("</li>", text) - text));
  }
  return items;
}

// The value attribute of the input named `name`, still HTML-escaped.
inline std::string InputValue(const Response& page, const std::string& name) {
  size_t at = page.body.find("name=\"" + name + "\"");
  if (at == std::string::npos) return "<no input " + name + ">";
  size_t end = page.body.find('>', at);
  size_t value = page.body.find("value=\"", at);
  if (value == std::string::npos || value > end) return "<no value>";
  value += 7;
  return page.body.substr(value, page.body.find('"', value) - value);
}

// The option tag of `value` in the select `name`, e.g. "<option value=\"any\" selected>".
inline std::string OptionTag(const Response& page, const std::string& name, const std::string& value) {
  size_t select = page.body.find("<select id=\"" + name);
  if (select == std::string::npos) return "<no select " + name + ">";
  size_t at = page.body.find("<option value=\"" + value + "\"", select);
  if (at == std::string::npos) return "<no option " + value + ">";
  return page.body.substr(at, page.body.find('>', at) + 1 - at);
}

// `base` with each field of `changes` in place of the field of its name, or
// added after them; a change to the value "\x01" leaves the field out.
inline Form WithChanges(Form base, const Form& changes) {
  for (const auto& [name, value] : changes) {
    bool replaced = false;
    for (auto& field : base) {
      if (field.first == name) {
        field.second = value;
        replaced = true;
      }
    }
    if (!replaced) base.emplace_back(name, value);
  }
  std::erase_if(base, [](const auto& field) { return field.second == "\x01"; });
  return base;
}

}  // namespace testsupport
