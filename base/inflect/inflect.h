// English word forms: plural and singular of nouns.
//
// Only the last word of a text changes ("blog post" -> "blog posts"); a word
// is the trailing run of letters (bytes outside ASCII count as letters, so
// "café" -> "cafés"). A text that does not end in a letter comes back
// unchanged. The rules, in order:
//   1. uncountable words ("sheep", "information", "equipment") stay as they are;
//   2. irregular words ("person" <-> "people", "child" <-> "children", and a
//      few that also work as the tail of a compound: "salesperson" ->
//      "salespeople", "grandchild" -> "grandchildren", "fireman" -> "firemen");
//   3. suffix rules ("city" -> "cities", "box" -> "boxes", "post" -> "posts").
// A word that already has the asked-for form is left alone: Pluralize("posts")
// is "posts", Singularize("post") is "post".
//
// Case follows the word: "Person" -> "People", "PERSON" -> "PEOPLE", and a
// changed tail is lower case unless the whole word is upper case, so "iPhone"
// -> "iPhones". Matching ignores ASCII case.
#pragma once

#include <string>
#include <string_view>

namespace vorn::inflect {

// The English plural of the last word of `text`.
std::string Pluralize(std::string_view text);

// The English singular of the last word of `text`.
std::string Singularize(std::string_view text);

}  // namespace vorn::inflect
