#pragma once
// The readable text of an HTML mail body, for a plain-text copy.

#include <string>
#include <string_view>

namespace cut_text {

// The text of `html` (UTF-8): tags dropped, the content of script, style,
// head-only elements (title) and comments dropped, line breaks where block
// elements (p, div, br, li, tr, headings...) begin or end, cells separated
// by a blank, runs of white space collapsed outside <pre>, character
// references (named ones in common use, decimal and hexadecimal) decoded, no
// blank line at either end and never two in a row. Unknown or malformed
// references stay as written. Pure and thread-safe; the result is valid
// UTF-8 when `html` is.
std::string HtmlToText(std::string_view html);

}  // namespace cut_text
