#pragma once
// The checks every Mailman 3 command makes on its arguments and input
// before it changes anything, with the same reasons as the local commands.
// Each *OrDie function prints the reason and exits 1 when the check fails.

#include <string>
#include <string_view>
#include <vector>

namespace mailman3 {

// Empty, or holding "/", "@", white space or a control character.
void CheckListNameOrDie(std::string_view name);

// True when `address` is usable: not empty, with "@", without white space,
// "," or a control character.
bool UsableAddress(std::string_view address);
void CheckAddressOrDie(std::string_view address, std::string_view what);

// `text` must not hold tabs, line ends or other control characters.
void CheckTextOrDie(std::string_view text, std::string_view what);

// "a,b" -> {"a", "b"}; "" -> {}. Pieces are not trimmed.
std::vector<std::string> SplitCommas(std::string_view text);

// Every address of `value` checked, duplicates ignoring case dropped (the
// first is kept), in order.
std::vector<std::string> AddressesOrDie(std::string_view value, std::string_view what);

// ASCII lower case.
std::string Lower(std::string_view text);

// `text` with every control character (tabs, line ends) turned into a blank,
// so that a value set outside the site cannot break an output line.
std::string OneLine(std::string_view text);

}  // namespace mailman3
