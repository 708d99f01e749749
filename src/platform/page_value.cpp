/*
 * Builds PageValue objects and lists in place; set and push_back first reset a value of another
 * kind, discarding what it held.
 */
#include "platform/page_value.h"

namespace platform {

PageValue::PageValue(std::string name, PageValue value) : kind_(type::object) {
  members_.emplace_back(std::move(name), std::move(value));
}

PageValue PageValue::FromLambda(Lambda lambda) {
  PageValue v(type::lambda);
  v.lambda_ = std::move(lambda);
  return v;
}

void PageValue::set(const std::string& name, PageValue value) {
  if (kind_ != type::object) *this = PageValue(type::object);
  // The linear search keeps members in insertion order; setting an existing name replaces its
  // value where it stands rather than moving it to the end.
  for (auto& [key, member] : members_) {
    if (key == name) {
      member = std::move(value);
      return;
    }
  }
  members_.emplace_back(name, std::move(value));
}

void PageValue::push_back(PageValue value) {
  if (kind_ != type::list) *this = PageValue(type::list);
  items_.push_back(std::move(value));
}

void PageValue::reserve(size_t n) {
  if (kind_ == type::object) members_.reserve(n);
  if (kind_ == type::list) items_.reserve(n);
}

}  // namespace platform
