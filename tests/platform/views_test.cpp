/*
 * Tests for the template views. Each test writes pages into a temporary views folder, loads them
 * with Views::Load and renders them with a PageValue tree. An optional layout.html wraps each page
 * through {{{content}}}, and partials are included by their path. Helpers such as NestedValues,
 * ErrorListValue and the selected, checked and current lambdas build values the templates read.
 * Each Render call loads the folder anew, so layouts and partials written earlier in a test take
 * part.
 */
#include <gtest/gtest.h>

#include "platform/views.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

class ViewsTest : public ::testing::Test {
 protected:
  // Rewrites App/Page.html and loads every template again on each call; "<missing>" marks a render
  // that produced no page.
  std::string Render(const std::string& page, PageValue data) {
    dir_.Write("views/App/Page.html", page);
    Views views;
    Status s = Views::Load(dir_.path() + "/views", &views);
    EXPECT_TRUE(s.ok()) << s.message();
    return views.Render("App/Page", std::move(data)).value_or("<missing>");
  }
  testsupport::TempDir dir_;
};

TEST_F(ViewsTest, DottedKeysNestAndEmptyTextsAreFalse) {
  PageValue data{PageValue::type::object};
  // Dotted keys become nested objects, so flash.mlist.Name reaches "team". The empty Display text
  // counts as false in a section and prints as nothing.
  data.set("flash", NestedValues({{"mlist.Name", "team"}, {"mlist.Display", ""}, {"success", "done"}}));
  // The entry with the empty key is reached as errors._.
  data.set("errors", NestedValues({{"", "top"}, {"membersStr", "bad"}}));
  data.set("empty", TextValue(""));
  std::string out = Render(
      "{{flash.mlist.Name}}|{{#flash.mlist.Display}}shown{{/flash.mlist.Display}}|[{{flash.mlist.Display}}]|"
      "{{flash.success}}|{{errors._}}|{{errors.membersStr}}|{{#empty}}x{{/empty}}{{^empty}}none{{/empty}}",
      data);
  EXPECT_EQ(out, "team||[]|done|top|bad|none");
}

TEST_F(ViewsTest, TheErrorListKeepsEveryErrorInOrderWithItsFieldId) {
  Validation v;
  v.Add("mlist.Name", "name bad");
  v.Add("", "too many");
  // An error without a message is left out of the list.
  v.Add("membersStr", "");  // no message: nothing to show
  v.Add("mlist.Name", "name taken");
  PageValue data{PageValue::type::object};
  data.set("error_list", ErrorListValue(v));
  // Field names become ids with dots turned into dashes. An error with no field has an empty
  // field, so the inverted section prints "top". Both errors on mlist.Name stay, in the order they
  // were added.
  EXPECT_EQ(Render("{{#error_list}}[{{#field}}#{{field}}{{/field}}{{^field}}top{{/field}} {{message}}]{{/error_list}}", data),
            "[#mlist-Name name bad][top too many][#mlist-Name name taken]");
  // No errors give an empty list, which an inverted section treats as false.
  data.set("error_list", ErrorListValue(Validation{}));
  EXPECT_EQ(Render("{{#error_list}}x{{/error_list}}{{^error_list}}none{{/error_list}}", data), "none");
}

TEST_F(ViewsTest, LongerKeysWinOverATextOfTheSameHead) {
  PageValue data{PageValue::type::object};
  data.set("flash", NestedValues({{"a", "text"}, {"a.b", "inner"}}));
  // Both the text "a" and the key "a.b" exist, and a.b still resolves to "inner".
  EXPECT_EQ(Render("{{flash.a.b}}", data), "inner");
}

TEST_F(ViewsTest, SelectedAndCheckedReadTheFlash) {
  Flash flash{{"mlist.PostFrom", "posters"}, {"forward.Local", "false"}, {"other", "on"}};
  PageValue data{PageValue::type::object};
  data.set("selected", SelectedLambda(flash));
  data.set("checked", CheckedLambda(flash));
  // The section text is a key=value pair for selected and a bare key for checked. selected prints
  // only when the flash holds that exact value; checked prints for "on" but not for "false" or for
  // a missing key.
  EXPECT_EQ(Render("{{#selected}}mlist.PostFrom=posters{{/selected}}|{{#selected}}mlist.PostFrom=any{{/selected}}|"
                   "{{#checked}}forward.Local{{/checked}}|{{#checked}}other{{/checked}}|"
                   "{{#checked}}missing{{/checked}}",
                   data),
            "selected|||checked|");
}

TEST_F(ViewsTest, CurrentMarksTheActionsOwnNavigationEntry) {
  PageValue data{PageValue::type::object};
  data.set("current", CurrentLambda("App.ForwardDo"));
  // The section text lists actions separated by commas. Only an exact match with App.ForwardDo
  // marks the link, so App.Forward alone does not.
  EXPECT_EQ(Render("<a {{#current}}App.Index,App.List{{/current}}>|<a {{#current}}App.Forward,App.ForwardDo{{/current}}>|"
                   "<a {{#current}}App.Forward{{/current}}>",
                   data),
            "<a >|<a aria-current=\"page\">|<a >");
}

TEST_F(ViewsTest, LayoutWrapsPagesAndTheTitleLineIsNotPartOfThePage) {
  dir_.Write("views/layout.html", "<title>{{page_title}}</title>{{{content}}}");
  // The comment line supplies page_title and is dropped along with its line break. The page value
  // is escaped before the layout inserts the page unescaped.
  EXPECT_EQ(Render("{{! title: 一覧 }}\n<p>{{v}}</p>", PageValue{"v", PageValue{"<b>"}}),
            "<title>一覧</title><p>&lt;b&gt;</p>");
}

TEST_F(ViewsTest, EscapesEverySpecialCharacterAndKeepsTheRest) {
  // Double braces escape all five HTML special characters and leave non-ASCII text as is; triple
  // braces insert the text raw.
  EXPECT_EQ(Render("{{v}}|{{{v}}}", PageValue{"v", PageValue{"<a href=\"x\">'&'</a> 日本"}}),
            "&lt;a href=&quot;x&quot;&gt;&apos;&amp;&apos;&lt;/a&gt; 日本|<a href=\"x\">'&'</a> 日本");
}

TEST_F(ViewsTest, ALayoutSectionAroundTheContentStillWrapsIt) {
  // The content sits inside a section of the layout and must still be placed there.
  dir_.Write("views/layout.html", "{{#wide}}<div>{{/wide}}{{#on}}[{{{content}}}]{{/on}}{{#wide}}</div>{{/wide}}");
  PageValue data{PageValue::type::object};
  data.set("on", true);
  data.set("wide", true);
  data.set("v", "x");
  EXPECT_EQ(Render("<p>{{v}}</p>", data), "<div>[<p>x</p>]</div>");
}

TEST_F(ViewsTest, PagesIncludePartialsWithTheirOwnValues) {
  dir_.Write("views/partials/greeting.html", "<b>{{name}}</b>{{#selected}}k=v{{/selected}}");
  PageValue data{PageValue::type::object};
  data.set("name", "太郎");
  data.set("selected", SelectedLambda(Flash{{"k", "v"}}));
  // The partial sees the page's values, lambdas included.
  EXPECT_EQ(Render("[{{> partials/greeting}}]", data), "[<b>太郎</b>selected]");
}

TEST_F(ViewsTest, PartialsNestInLoopsAndASelfIncludingOneEnds) {
  dir_.Write("views/partials/row.html", "<li>{{name}}{{> partials/mark}}</li>");
  dir_.Write("views/partials/mark.html", "{{#own}}*{{/own}}");
  dir_.Write("views/partials/loop.html", "x{{> partials/loop}}");
  PageValue rows{PageValue::type::list};
  for (const char* name : {"a", "b"}) {
    PageValue row{PageValue::type::object};
    row.set("name", name);
    row.set("own", PageValue{std::string_view(name) == "b"});
    rows.push_back(row);
  }
  PageValue data{PageValue::type::object};
  data.set("rows", rows);
  // Each row of the loop gives the partial its own name and own values. A partial with no file
  // prints nothing.
  EXPECT_EQ(Render("{{#rows}}{{> partials/row}}{{/rows}}|{{> partials/none}}|", data), "<li>a</li><li>b*</li>||");
  // Expansion stops at a fixed depth; what is left renders as nothing.
  EXPECT_EQ(Render("{{> partials/loop}}", data), "xxxxxxxx");
}

// Only the names a page and its layout use go into the template data;
// every way of writing a name must still reach its value.
TEST_F(ViewsTest, EveryNameATemplateUsesReachesIt) {
  // Spaces inside tags, as in {{ site.name }}, must not stop the name from being found.
  dir_.Write("views/layout.html", "{{#site.on}}<{{ site.name }}>{{/site.on}}{{{content}}}");
  PageValue row{PageValue::type::object};
  row.set("cell", "c");
  PageValue rows{PageValue::type::list};
  rows.push_back(row);
  PageValue site{PageValue::type::object};
  site.set("on", true);
  site.set("name", "s");
  PageValue data{PageValue::type::object};
  data.set("site", site);
  data.set("rows", rows);
  data.set("outer", "o");  // reached from inside the loop
  data.set("amp", "<&>");
  data.set("none", false);
  data.set("unused", "u");
  // {{& amp}} prints raw, and {{^ none }} is an inverted section with spaces around its name. In
  // the next render, the changed delimiters hide names from a brace search, so unused must still
  // reach the page.
  EXPECT_EQ(Render("{{#rows}}{{ cell }}{{outer}}{{/rows}}|{{& amp}}|{{^ none }}n{{/ none }}", data),
            "<s>co|<&>|n");
  // Other delimiters hide the names from a search for braces: all are kept.
  EXPECT_EQ(Render("{{=<% %>=}}<%unused%>|<%amp%>", data), "<s>u|&lt;&amp;&gt;");
}

TEST_F(ViewsTest, MissingTemplatesAndBrokenOnes) {
  Views views;
  // A missing folder loads without error and holds no templates, so every page renders as nothing.
  ASSERT_TRUE(Views::Load(dir_.path() + "/none", &views).ok());
  EXPECT_FALSE(views.Render("App/Page", PageValue{}).has_value());
  dir_.Write("views/App/Bad.html", "{{#open}}never closed");
  Status s = Views::Load(dir_.path() + "/views", &views);
  EXPECT_FALSE(s.ok());
  // The load error names the broken file.
  EXPECT_NE(s.message().find("App/Bad.html"), std::string::npos) << s.message();
}

// A render that fails part way (here a lambda whose text is no template)
// gives no page, and the next render of the same page is whole again.
TEST_F(ViewsTest, AFailedRenderDoesNotSpoilTheNextOne) {
  dir_.Write("views/App/Page.html", "[{{#wrap}}x{{/wrap}}]");
  Views views;
  ASSERT_TRUE(Views::Load(dir_.path() + "/views", &views).ok());
  PageValue bad{PageValue::type::object};
  bad.set("wrap", PageValue::FromLambda([](const std::string&) { return std::string("{{#open}}"); }));
  // The lambda returns an unclosed section, so the render fails and gives no page.
  EXPECT_EQ(views.Render("App/Page", bad), std::nullopt);
  // Three further renders with a lambda that doubles its text each give the whole page.
  for (int i = 0; i < 3; ++i) {
    PageValue good{PageValue::type::object};
    good.set("wrap", PageValue::FromLambda([](const std::string& text) { return text + text; }));
    EXPECT_EQ(views.Render("App/Page", good).value_or("<missing>"), "[xx]");
  }
}

}  // namespace
}  // namespace platform
