#pragma once
// Request parameters and their binding to action arguments.
//
// Params maps each name to its values in the order they were submitted:
// query first, then the form body, then the route's placeholders. Binding
// always takes the first value, so a query value beats a body value.
//
//   Params p;  AddFormEncoded("a=1&b=x+y", &p);  AddFormEncoded("a=2", &p);
//   BindText(p, "a")   -> "1"           BindText(p, "zz") -> ""
//   RecordFields(p, "mlist") over "mlist.Name=x&mlist.name=y&mlist.Name.z=w"
//                      -> {"Name": "x"}   (field part matched with its case)
//   BindInt("20") -> 20   BindInt("20x") -> 0   BindInt("") -> 0
//   BindBool(" FALSE ") -> false   BindBool("on") -> true   BindBool("") -> false

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

using Params = std::map<std::string, std::vector<std::string>, std::less<>>;

// Appends the pairs of an "application/x-www-form-urlencoded" text (a query
// or a body): pairs split at "&", name and value at the first "=", "+" and
// percent escapes decoded. Empty pairs are skipped.
void AddFormEncoded(std::string_view text, Params* params);

// Appends one value.
void AddParam(std::string name, std::string value, Params* params);

// The first value of `name`, or the empty text. A reference into `params`
// (or to a constant empty text), valid while `params` keeps that value: an
// action bound to a large field (a member list of megabytes) works on the
// parameter itself, not on a copy.
const std::string& BindText(const Params& params, std::string_view name);

// Whether the first value of `name` exists and is not empty (how buttons
// such as "confirm" and "cancel" are tested).
bool IsNonEmpty(const Params& params, std::string_view name);

// The fields submitted for the record parameter `record`: for every name
// "record.Field", "record.Field.more" or "record.Field[...]", the field part
// (case kept) mapped to the first value; each field is filled once.
std::map<std::string, std::string, std::less<>> RecordFields(const Params& params, std::string_view record);

// An integer field: the value read as a decimal integer, 0 when it is empty
// or not an integer.
int64_t BindInt(std::string_view value);

// A boolean field: false when the value, lower-cased and stripped of
// surrounding white space, is "", "0", "f", "0.0", "off" or "false";
// true otherwise.
bool BindBool(std::string_view value);

// Every parameter with its values joined by "," (how a failed post hands its
// values back to the form through the flash).
std::map<std::string, std::string, std::less<>> JoinedValues(const Params& params);

}  // namespace platform
