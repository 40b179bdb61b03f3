/*
 * Checks the inflection rules with tables of words. The main table holds pairs that must convert
 * in both directions, and it is run a second time to show that a word already in the requested
 * form stays the same. Smaller tables cover texts without a final word and forms that work in one
 * direction. Each check prints the rule name, so a failure points to the kind of word that broke.
 */
#include "inflect/inflect.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn::inflect {
namespace {

// Adding a pair to the table below puts it through four checks: two conversions and two that
// expect no change. A pair that does not convert back belongs in a OneWayCase table instead.
struct WordCase {
  const char* rule;
  const char* singular;
  const char* plural;
};

// Pairs that hold both ways: Pluralize(singular) == plural and
// Singularize(plural) == singular.
const WordCase kBothWays[] = {
    {"plain s", "post", "posts"},
    {"plain s", "tag", "tags"},
    {"consonant y", "category", "categories"},
    {"consonant y", "city", "cities"},
    {"vowel y", "day", "days"},
    {"vowel y", "key", "keys"},
    {"qu y", "soliloquy", "soliloquies"},
    {"sibilant", "box", "boxes"},
    {"sibilant", "church", "churches"},
    {"sibilant", "wish", "wishes"},
    {"sibilant", "class", "classes"},
    {"sibilant", "buzz", "buzzes"},
    {"us", "bus", "buses"},
    {"us", "status", "statuses"},
    {"us", "campus", "campuses"},
    {"latin us", "cactus", "cacti"},
    {"latin um", "datum", "data"},
    {"greek on", "criterion", "criteria"},
    {"sis", "analysis", "analyses"},
    {"sis", "thesis", "theses"},
    {"ix", "matrix", "matrices"},
    {"ex", "vertex", "vertices"},
    {"f", "wolf", "wolves"},
    {"f", "half", "halves"},
    {"fe", "knife", "knives"},
    {"fe", "life", "lives"},
    {"ve word", "archive", "archives"},
    {"ve word", "drive", "drives"},
    {"oes", "hero", "heroes"},
    {"oes", "potato", "potatoes"},
    {"os", "photo", "photos"},
    {"oe word", "shoe", "shoes"},
    {"ie word", "movie", "movies"},
    {"ie word", "cookie", "cookies"},
    {"che word", "cache", "caches"},
    {"se word", "house", "houses"},
    {"se word", "database", "databases"},
    {"ze word", "size", "sizes"},
    {"u word", "menu", "menus"},
    {"irregular", "person", "people"},
    {"irregular", "child", "children"},
    {"irregular", "man", "men"},
    {"irregular", "woman", "women"},
    {"irregular", "mouse", "mice"},
    {"irregular", "goose", "geese"},
    {"irregular", "tooth", "teeth"},
    {"irregular", "foot", "feet"},
    {"irregular", "ox", "oxen"},
    {"irregular", "quiz", "quizzes"},
    {"compound tail", "salesperson", "salespeople"},
    {"compound tail", "grandchild", "grandchildren"},
    {"compound tail", "fireman", "firemen"},
    {"compound tail", "housewife", "housewives"},
    {"not a compound", "human", "humans"},
    {"not a compound", "specimen", "specimens"},
    {"not a compound", "olive", "olives"},
    {"uncountable", "sheep", "sheep"},
    {"uncountable", "information", "information"},
    {"uncountable", "equipment", "equipment"},
    {"uncountable", "series", "series"},
    {"uncountable", "news", "news"},
    {"case: capital", "Post", "Posts"},
    {"case: capital", "Category", "Categories"},
    {"case: capital irregular", "Person", "People"},
    {"case: capital irregular", "Child", "Children"},
    {"case: upper", "PERSON", "PEOPLE"},
    {"case: upper", "CITY", "CITIES"},
    {"case: upper uncountable", "SHEEP", "SHEEP"},
    {"case: inner capital kept", "iPhone", "iPhones"},
    {"last word only", "blog post", "blog posts"},
    {"last word only", "my category", "my categories"},
    {"last word only", "Tech-Person", "Tech-People"},
    {"non-ascii letters", "café", "cafés"},
};

TEST(Inflect, PluralAndSingularBothWays) {
  for (const auto& c : kBothWays) {
    // The functions return std::string, so comparing with the C string compares the characters and
    // not the pointers.
    EXPECT_EQ(Pluralize(c.singular), c.plural) << c.rule << ": " << c.singular;
    EXPECT_EQ(Singularize(c.plural), c.singular) << c.rule << ": " << c.plural;
  }
}

TEST(Inflect, FormAlreadyRightIsKept) {
  // Section titles and taxonomy names are often plural already.
  for (const auto& c : kBothWays) {
    // Plurals without a final "s", such as "people" and "cacti", matter most here, because the
    // suffix rules alone would add another ending to them.
    EXPECT_EQ(Pluralize(c.plural), c.plural) << c.rule << ": " << c.plural;
    EXPECT_EQ(Singularize(c.singular), c.singular) << c.rule << ": " << c.singular;
  }
}

// An input with the single result expected for it; nothing is claimed about converting back.
struct OneWayCase {
  const char* rule;
  const char* in;
  const char* out;
};

TEST(Inflect, TextsWithoutATrailingWordAreUnchanged) {
  // One expected value serves both functions, since each returns the text as it came when its last
  // byte is not a letter. In "post " the final space makes the trailing run of letters empty,
  // although a word precedes it.
  const OneWayCase cases[] = {
      {"empty", "", ""},
      {"digits", "2015", "2015"},
      {"trailing space", "post ", "post "},
      {"punctuation", "posts!", "posts!"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Pluralize(c.in), c.out) << c.rule;
    EXPECT_EQ(Singularize(c.in), c.out) << c.rule;
  }
}

TEST(Inflect, OneWayForms) {
  // "A" has one capital, too few to count as an upper-case word, so the added "s" stays small. In
  // "yy" the letter before the last is itself a "y", which rules out "ies".
  const OneWayCase plural[] = {
      {"single letter", "a", "as"},
      {"single capital", "A", "As"},
      {"y after y", "yy", "yys"},
  };
  for (const auto& c : plural) EXPECT_EQ(Pluralize(c.in), c.out) << c.rule;
  // "indexes" cannot join the two-way table because Pluralize("index") gives "indices". A lone "s"
  // is too short to lose its ending.
  const OneWayCase singular[] = {
      {"indexes is also a plural", "indexes", "index"},
      {"lone s", "s", "s"},
  };
  for (const auto& c : singular) EXPECT_EQ(Singularize(c.in), c.out) << c.rule;
}

}  // namespace
}  // namespace vorn::inflect
