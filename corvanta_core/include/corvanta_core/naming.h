#pragma once
// Naming rules of the application model. Every name of a model is also an
// SQLite table or column name, so one set of rules turns free text into an
// identifier, checks identifiers, and derives English plurals, singulars,
// display labels and the prefix of automatic numbers.
//
// An identifier matches ^[a-z][a-z0-9_]{0,39}$ and does not begin "sqlite_".
// Only ASCII letters count as letters; any other character is a separator.
//
// Threading: pure functions, safe from any thread.

#include <string>
#include <string_view>
#include <vector>

namespace corvanta {

// Longest identifier.
inline constexpr std::size_t kMaxNameLength = 40;

// Free text to identifier shape: camel case split into words, lower case,
// every run of other characters one underscore, no underscore at either end,
// at most 40 characters. The result may be empty or begin with a digit, so
// callers check it with isValidName.
std::string normaliseName(std::string_view text);

// True for an identifier that does not begin "sqlite_".
bool isValidName(std::string_view text);

// Plural and singular of the last word (the part after the last underscore);
// what stands before it is kept unchanged.
std::string plural(std::string_view name);
std::string singular(std::string_view name);

// The words of a name between underscores, empty ones included
// ("a__b" -> "a", "", "b"); the views point into `name`.
std::vector<std::string_view> nameWords(std::string_view name);

// "order_line" -> "Order Line": words split at underscores, empty words
// dropped, each word's first character in upper case.
std::string titleCase(std::string_view name);

// Upper-case prefix of automatic numbers, ending in a hyphen: the initials of
// a name of several words ("purchase_order" -> "PO-"), else the first three
// characters ("invoice" -> "INV-").
std::string numberPrefix(std::string_view name);

}  // namespace corvanta
