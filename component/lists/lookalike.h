// A domain written to look like a large provider's: gmаil.com with a
// Cyrillic а reads as gmail.com but is another name. Two names look alike
// when their skeletons are equal (Unicode Technical Standard #39: each
// character replaced by the prototype it can be mistaken for); the
// characters that can stand in for ASCII are data (data/confusables.txt,
// refreshed by scripts/refresh-confusables.sh), built into the program.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace verifier {

struct Lookalike {
  std::string domain;                // the part that resembles, as the user reads it: "gmаil.com"
  std::string_view provider;         // "gmail.com"
  std::vector<std::string> scripts;  // of its letters, in order of appearance: "Latin", "Cyrillic"
};

// The lookalike `domain` (U-label form, lower case) is or falls under, or
// nullopt: the name itself, then each domain it belongs to down to two
// labels, whose text is not ASCII and whose skeleton equals the skeleton of
// one of kLargeProviders. An ASCII domain is never one, and costs one scan.
std::optional<Lookalike> FindLookalike(std::string_view domain);

// "gmаil.com mixes scripts (Latin and Cyrillic) and resembles gmail.com";
// "ɡmail.com resembles gmail.com" when its letters are of one script.
std::string Describe(const Lookalike& lookalike);

// The skeleton of UTF-8 text: each character whose skeleton is ASCII
// replaced by it, every other character kept as it is.
std::string Skeleton(std::string_view utf8);

// The data's first comment line without its "# ": version, date, licence.
std::string ConfusablesSource();

// The data's lines after its comment lines, for its own tests.
std::string_view ConfusablesTable();

}  // namespace verifier
