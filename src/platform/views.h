#pragma once
// Page templates: every *.html file under views/, compiled once at start.
//
// A template is named by its path under views/ without ".html"
// ("App/Login", "errors/404"). Files under views/partials/ are pieces that
// pages include by that name ({{> partials/list_policy}}), taken into each
// page when it is loaded, so a partial in a loop is not parsed per row. Pages are
// rendered into views/layout.html,
// which receives the page's HTML as {{{content}}} and its title as
// {{page_title}}: a page names its title in a comment on its first line,
// "{{! title: メーリングリスト作成 }}".
//
// Views is filled once at start and only read afterwards: each render works
// on its own copy of the compiled template, so threads never share state.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/context.h"
#include "platform/page_value.h"
#include "platform/status.h"

namespace platform {

class Views {
 public:
  // Compiles every template under `dir`. A template that does not compile
  // is an error naming it; a missing directory gives no templates.
  static Status Load(const std::string& dir, Views* views);

  bool Has(std::string_view name) const;

  // The page `name` rendered with `data` inside the layout (or alone when
  // there is no layout), or nullopt when there is no such template or its
  // render failed (the library's reason is logged; the next render is not
  // affected). Takes
  // `data` over: pass a copy (or std::move) of what the caller keeps.
  // Thread-safe: renders borrow copies of the compiled templates.
  std::optional<std::string> Render(std::string_view name, PageValue data) const;

 private:
  struct Compiled;  // the template library's compiled pages
  std::shared_ptr<const Compiled> compiled_;
};

// A text as a page value. The template library counts every text, even the
// empty one, as true in a section, so an empty text becomes false: it
// prints as nothing and {{#x}}...{{/x}} skips it, as templates expect.
PageValue TextValue(std::string_view text);

// Turns flat keys with points ("mlist.Name") into nested objects, so that
// templates reach them with dotted names ({{flash.mlist.Name}}); the empty
// key becomes "_" ({{errors._}}).
PageValue NestedValues(const std::map<std::string, std::string, std::less<>>& flat);

// The errors of a validation record in the order recorded, for a summary at
// the top of a page: a list of objects with `message` and `field`, the
// element id of the field the error belongs to (its key with "." turned into
// "-": "mlist.Name" -> "mlist-Name"), false for the empty key. Errors without
// a message are left out.
PageValue ErrorListValue(const Validation& validation);

// Lambdas that let templates mark form state from FlashIn, which Mustache
// cannot compare on its own:
//   {{#selected}}mlist.PostFrom=posters{{/selected}} -> "selected" when equal
//   {{#checked}}forward.Local{{/checked}}            -> "checked" when the value
//                                                       binds as true
PageValue SelectedLambda(const Flash& flash);
PageValue CheckedLambda(const Flash& flash);

// A lambda that lets the layout mark the navigation entry of the page shown:
//   {{#current}}App.Forward,App.ForwardDo{{/current}} -> aria-current="page"
// when `action` is one of the listed actions.
PageValue CurrentLambda(std::string action);

}  // namespace platform
