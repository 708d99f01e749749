#include "platform/views.h"

#include <kainjow/mustache.hpp>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>
#include <fstream>
#include <sstream>
#include <unordered_set>

#include "platform/log.h"
#include "platform/text.h"

namespace platform {

namespace {

namespace fs = std::filesystem;
using kainjow::mustache::mustache;
using Data = kainjow::mustache::data;

// Copies of one compiled template for renders to borrow: the library's
// render is not const (it may note an error), and copying the parsed tree
// for every request cost more than the rest of a small page. A render takes
// a copy (or makes one when all are out) and puts it back; the copies never
// outnumber the renders that ran at once. A copy whose render failed keeps
// the library's error and renders nothing ever after, so it is dropped.
class CopyPool {
 public:
  explicit CopyPool(const mustache* original) : original_(original) {}

  class Lease {
   public:
    Lease(CopyPool* pool, std::unique_ptr<mustache> copy) : pool_(pool), copy_(std::move(copy)) {}
    ~Lease() {
      if (!copy_->is_valid()) return;
      std::lock_guard lock(pool_->mutex_);
      pool_->free_.push_back(std::move(copy_));
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    mustache& operator*() { return *copy_; }

   private:
    CopyPool* pool_;
    std::unique_ptr<mustache> copy_;
  };

  Lease Borrow() {
    {
      std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        auto copy = std::move(free_.back());
        free_.pop_back();
        return Lease(this, std::move(copy));
      }
    }
    return Lease(this, std::make_unique<mustache>(*original_));
  }

 private:
  const mustache* original_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<mustache>> free_;
};

// The names a page and its layout can look up, and nothing else.
using NameSet = std::unordered_set<std::string>;

struct Page {
  Page(mustache compiled, std::string page_title)
      : tmpl(std::make_unique<mustache>(std::move(compiled))),
        title(std::move(page_title)),
        copies(std::make_unique<CopyPool>(tmpl.get())) {}
  std::unique_ptr<mustache> tmpl;  // the original, never rendered itself
  std::string title;
  std::unique_ptr<CopyPool> copies;
  // Members of the page's data under other names are never converted; null
  // keeps them all.
  std::shared_ptr<const NameSet> names;
};

// Every name a template can look up: each tag's name and each part of a
// dotted one ("url.App.Index" gives "url", "App" and "Index"), whatever the
// tag's kind, so that a name is never missed. A lookup asks an object only
// for the names in its template, so members under other names are never
// reached, and leaving them out of the data changes no page. nullopt
// when the template changes its delimiters: its tags are then not found
// this way.
std::optional<NameSet> NamesIn(std::string_view source) {
  NameSet names;
  for (size_t open; (open = source.find("{{")) != std::string_view::npos;) {
    source.remove_prefix(open + 2);
    const size_t close = source.find("}}");
    if (close == std::string_view::npos) break;
    std::string_view tag = TrimBlanks(source.substr(0, close));
    source.remove_prefix(close + 2);
    if (!tag.empty() && tag.front() == '=') return std::nullopt;
    while (!tag.empty() && std::string_view("{#^/&>!").find(tag.front()) != std::string_view::npos) tag.remove_prefix(1);
    tag = TrimBlanks(tag);
    names.emplace(tag);
    for (std::string_view part : Split(tag, '.')) names.emplace(part);
  }
  return names;
}

// "{{! title: X }}" on the first line gives X.
std::string TitleOf(const std::string& text) {
  static constexpr std::string_view kOpen = "{{! title:";
  if (text.compare(0, kOpen.size(), kOpen) != 0) return std::string();
  size_t end = text.find("}}");
  if (end == std::string::npos) return std::string();
  return std::string(TrimBlanks(std::string_view(text).substr(kOpen.size(), end - kOpen.size())));
}

// A text as the library's data, taken over rather than copied.
Data TextData(std::string&& text) {
  Data data{std::string()};
  const_cast<std::string&>(data.string_value()) = std::move(text);
  return data;
}

// object.set(name, value) without the library's deep copy of `value`.
void SetMoved(Data* object, const std::string& name, Data&& value) {
  object->set(name, Data(false));
  *const_cast<Data*>(object->get(name)) = std::move(value);
}

// The frame's value as the template library's data, taking its texts over
// rather than copying them: a member list's text can be megabytes. The
// library's set() and push_back() copy what they are given, subtree and
// all, once per level of nesting; so each value is moved into place
// instead, through the library's const accessors: the strings, lists and
// maps behind them are the library's own non-const objects.
//
// Members whose names are not in `names` (when not null) are left out.
Data ToData(PageValue&& v, const NameSet* names, size_t* text_bytes) {
  switch (v.kind()) {
    case PageValue::type::text:
      *text_bytes += v.text().size();
      return TextData(std::move(v.mutable_text()));
    case PageValue::type::boolean: return Data(v.flag());
    case PageValue::type::lambda: return Data(kainjow::mustache::lambda(v.lambda()));
    case PageValue::type::list: {
      Data list{Data::type::list};
      auto& items = const_cast<kainjow::mustache::list&>(list.list_value());
      items.reserve(v.mutable_items().size());
      for (PageValue& item : v.mutable_items()) items.push_back(ToData(std::move(item), names, text_bytes));
      return list;
    }
    case PageValue::type::object: break;
  }
  Data object{Data::type::object};
  for (auto& [name, member] : v.mutable_members()) {
    if (names == nullptr || names->count(name) > 0) SetMoved(&object, name, ToData(std::move(member), names, text_bytes));
  }
  return object;
}

// The library's HTML escape, same entities, appending the runs between
// special characters whole instead of one character at a time.
std::string EscapeHtml(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  size_t done = 0;
  for (size_t at; (at = text.find_first_of("&<>\"'", done)) != std::string::npos; done = at + 1) {
    out.append(text, done, at - done);
    switch (text[at]) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += "&apos;"; break;
    }
  }
  out.append(text, done, std::string::npos);
  return out;
}

// Renders a borrowed copy of `page` with `data`, appending to `out`: the
// library's own render goes through a string stream and copies the whole
// page once more at its end. False, with the library's reason logged, when
// the render failed part way.
bool RenderInto(const Page& page, const Data& data, std::string* out) {
  auto copy = page.copies->Borrow();
  (*copy).render(data, [out](const std::string& piece) { out->append(piece); });
  if ((*copy).is_valid()) return true;
  log::Error("template: %s", (*copy).error_message());
  return false;
}

mustache Compile(const std::string& source) {
  mustache compiled(source);
  compiled.set_custom_escape(EscapeHtml);
  return compiled;
}

// `source` with every "{{> name}}" of a known partial replaced by the
// partial's own source, nested partials included (to a depth of 8, which
// also ends a partial that includes itself). The library would otherwise
// parse a partial again at every use: once per row when it sits in a loop.
// A tag naming no known partial stays, and renders as nothing.
std::string ExpandPartials(std::string_view source, const std::map<std::string, std::string, std::less<>>& partials,
                           int depth = 0) {
  static constexpr std::string_view kOpen = "{{>";
  std::string out;
  size_t done = 0;
  for (size_t open; (open = source.find(kOpen, done)) != std::string_view::npos;) {
    size_t close = source.find("}}", open + kOpen.size());
    if (close == std::string_view::npos) break;
    std::string_view name = TrimBlanks(source.substr(open + kOpen.size(), close - open - kOpen.size()));
    auto it = partials.find(name);
    out.append(source.substr(done, open - done));
    if (it != partials.end() && depth < 8) {
      out += ExpandPartials(it->second, partials, depth + 1);
    } else {
      out.append(source.substr(open, close + 2 - open));
    }
    done = close + 2;
  }
  out.append(source.substr(done));
  return out;
}

}  // namespace

struct Views::Compiled {
  std::map<std::string, Page, std::less<>> pages;
  std::optional<Page> layout;
  // The layout cut at its one "{{{content}}}", when both halves stand alone
  // as templates: the page's HTML is then placed between them as it is,
  // not passed through the library as a value.
  std::optional<Page> layout_head, layout_tail;
};

Status Views::Load(const std::string& dir, Views* views) {
  auto loaded = std::make_shared<Compiled>();
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    views->compiled_ = std::move(loaded);
    return Status::OK();
  }
  // Partials first, so that every page can take them in before it compiles.
  std::map<std::string, std::string, std::less<>> partials;  // name -> text, taken into the pages
  std::map<std::string, std::string, std::less<>> sources;   // name -> text
  std::map<std::string, std::string, std::less<>> paths;    // name -> file, for errors
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".html") continue;
    std::ifstream file(entry.path());
    std::stringstream text;
    text << file.rdbuf();
    std::string name = fs::relative(entry.path(), dir).replace_extension().generic_string();
    if (name.rfind("partials/", 0) == 0) {
      partials.emplace(std::move(name), text.str());
    } else {
      paths.emplace(name, entry.path().string());
      sources.emplace(std::move(name), text.str());
    }
  }
  // What the layout looks up, every page's data must hold too.
  std::optional<NameSet> layout_names = NameSet{"content", "page_title"};
  if (auto layout = sources.find("layout"); layout != sources.end()) {
    if (auto names = NamesIn(ExpandPartials(layout->second, partials))) {
      layout_names->merge(*names);
    } else {
      layout_names.reset();
    }
  }
  for (auto& [name, source] : sources) {
    std::string title = TitleOf(source);
    // The title line is the page's own note, not part of its HTML.
    if (!title.empty()) source.erase(0, source.find('\n') == std::string::npos ? source.size() : source.find('\n') + 1);
    const std::string expanded = ExpandPartials(source, partials);
    Page page{Compile(expanded), title};
    if (!page.tmpl->is_valid()) {
      return Status::Error("template " + paths[name] + ": " + page.tmpl->error_message());
    }
    if (std::optional<NameSet> names = NamesIn(expanded); names && layout_names) {
      names->insert(layout_names->begin(), layout_names->end());
      page.names = std::make_shared<const NameSet>(std::move(*names));
    }
    if (name == "layout") {
      static constexpr std::string_view kContent = "{{{content}}}";
      const size_t at = source.find(kContent);
      if (at != std::string::npos && source.find(kContent, at + 1) == std::string::npos) {
        Page head{Compile(ExpandPartials(source.substr(0, at), partials)), title};
        Page tail{Compile(ExpandPartials(source.substr(at + kContent.size()), partials)), title};
        if (head.tmpl->is_valid() && tail.tmpl->is_valid()) {
          loaded->layout_head = std::move(head);
          loaded->layout_tail = std::move(tail);
        }
      }
      loaded->layout = std::move(page);
    } else {
      loaded->pages.emplace(name, std::move(page));
    }
  }
  views->compiled_ = std::move(loaded);
  return Status::OK();
}

bool Views::Has(std::string_view name) const { return compiled_ && compiled_->pages.count(name) > 0; }

std::optional<std::string> Views::Render(std::string_view name, PageValue value) const {
  if (!compiled_) return std::nullopt;
  auto it = compiled_->pages.find(name);
  if (it == compiled_->pages.end()) return std::nullopt;
  size_t text_bytes = 0;
  Data data = ToData(std::move(value), it->second.names.get(), &text_bytes);
  // The page holds about the values' text plus the templates' own: room
  // for both up front spares a 100,000-member page its copies and page
  // faults as the string doubles.
  const size_t room = text_bytes + text_bytes / 8 + 16 * 1024;
  std::string page;
  page.reserve(room);
  if (!RenderInto(it->second, data, &page)) return std::nullopt;
  if (!compiled_->layout) return page;
  data.set("page_title", it->second.title);
  if (compiled_->layout_head) {
    std::string head;
    if (!RenderInto(*compiled_->layout_head, data, &head)) return std::nullopt;
    page.insert(0, head);  // within the room reserved: no new allocation
    if (!RenderInto(*compiled_->layout_tail, data, &page)) return std::nullopt;
    return page;
  }
  SetMoved(&data, "content", TextData(std::move(page)));
  std::string whole;
  whole.reserve(room);
  if (!RenderInto(*compiled_->layout, data, &whole)) return std::nullopt;
  return whole;
}

PageValue TextValue(std::string_view text) {
  return text.empty() ? PageValue{false} : PageValue{std::string(text)};
}

namespace {

// A key tree: a text at a leaf, children below.
struct KeyNode {
  std::optional<std::string> text;
  std::map<std::string, KeyNode, std::less<>> children;
};

PageValue ToValue(const KeyNode& node) {
  // Where a key is both a text and the head of longer keys, the longer keys
  // win: templates reach them by dotted names.
  if (node.children.empty()) return TextValue(node.text.value_or(""));
  PageValue object{PageValue::type::object};
  for (const auto& [name, child] : node.children) object.set(name, ToValue(child));
  return object;
}

}  // namespace

PageValue ErrorListValue(const Validation& validation) {
  PageValue list{PageValue::type::list};
  for (const auto& e : validation.errors()) {
    if (e.message.empty()) continue;
    std::string field = e.key;
    std::replace(field.begin(), field.end(), '.', '-');
    PageValue item{PageValue::type::object};
    item.set("field", TextValue(field));
    item.set("message", TextValue(e.message));
    list.push_back(std::move(item));
  }
  return list;
}

PageValue NestedValues(const std::map<std::string, std::string, std::less<>>& flat) {
  KeyNode root;
  for (const auto& [key, value] : flat) {
    if (key.empty()) {
      root.children["_"].text = value;  // {{errors._}}
      continue;
    }
    KeyNode* node = &root;
    std::string_view rest = key;
    for (size_t dot; (dot = rest.find('.')) != std::string_view::npos; rest.remove_prefix(dot + 1)) {
      node = &node->children[std::string(rest.substr(0, dot))];
    }
    node->children[std::string(rest)].text = value;
  }
  PageValue out{PageValue::type::object};
  for (const auto& [name, child] : root.children) out.set(name, ToValue(child));
  return out;
}

PageValue SelectedLambda(const Flash& flash) {
  return PageValue::FromLambda([flash](const std::string& text) -> std::string {
    size_t eq = text.find('=');
    if (eq == std::string::npos) return "";
    auto it = flash.find(std::string_view(text).substr(0, eq));
    return it != flash.end() && it->second == text.substr(eq + 1) ? "selected" : "";
  });
}

PageValue CurrentLambda(std::string action) {
  return PageValue::FromLambda([action](const std::string& text) -> std::string {
    for (std::string_view listed : Split(text, ',')) {
      if (listed == action) return "aria-current=\"page\"";
    }
    return "";
  });
}

PageValue CheckedLambda(const Flash& flash) {
  return PageValue::FromLambda([flash](const std::string& text) -> std::string {
    auto it = flash.find(text);
    return it != flash.end() && BindBool(it->second) ? "checked" : "";
  });
}

}  // namespace platform
