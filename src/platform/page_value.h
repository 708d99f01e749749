#pragma once
// PageValue: a value handed to a page template. A text, a truth value, an
// object of named values, a list of values, or a lambda that turns the
// section text it encloses into output. The frame converts it to the
// template library's own data when it renders (views.cpp), so that gates
// and actions never see that library.
//
//   PageValue v{PageValue::type::object};
//   v.set("Name", TextValue("ml1"));
//   PageValue list{PageValue::type::list};
//   list.push_back(v);
//
// A plain value: copies are deep; not shared between threads.

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

class PageValue {
 public:
  enum class type { text, boolean, object, list, lambda };
  // Maps the text between {{#name}} and {{/name}} to what is printed.
  using Lambda = std::function<std::string(const std::string&)>;

  // An empty object.
  PageValue() : kind_(type::object) {}
  // An empty value of kind `kind` (object, list; text: "", boolean: false).
  explicit PageValue(type kind) : kind_(kind) {}
  PageValue(std::string text) : kind_(type::text), text_(std::move(text)) {}  // NOLINT: implicit by design
  PageValue(const char* text) : kind_(type::text), text_(text) {}             // NOLINT
  PageValue(bool flag) : kind_(type::boolean), flag_(flag) {}                 // NOLINT
  // An object with the one member `name`.
  PageValue(std::string name, PageValue value);
  static PageValue FromLambda(Lambda lambda);

  // Sets member `name` of an object (replacing one of that name). An
  // object it is not becomes an empty object first.
  void set(const std::string& name, PageValue value);
  // Appends to a list; a value that is no list becomes an empty list first.
  void push_back(PageValue value);
  // Room for `n` members (an object) or items (a list), so that building a
  // large value does not move what it holds again and again.
  void reserve(size_t n);

  type kind() const { return kind_; }
  const std::string& text() const { return text_; }
  bool flag() const { return flag_; }
  const std::vector<std::pair<std::string, PageValue>>& members() const { return members_; }
  const std::vector<PageValue>& items() const { return items_; }
  const Lambda& lambda() const { return lambda_; }
  // For a renderer that takes the value over and moves its parts out.
  std::string& mutable_text() { return text_; }
  std::vector<std::pair<std::string, PageValue>>& mutable_members() { return members_; }
  std::vector<PageValue>& mutable_items() { return items_; }

 private:
  type kind_;
  std::string text_;
  bool flag_ = false;
  std::vector<std::pair<std::string, PageValue>> members_;
  std::vector<PageValue> items_;
  Lambda lambda_;
};

}  // namespace platform
