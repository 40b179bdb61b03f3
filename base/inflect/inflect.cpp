/*
 * Changes the last word of a text to its plural or singular. inflectLastWord cuts off the trailing
 * run of letters, lower-cases it, passes it to pluralOf or singularOf, and has appendInCase write
 * the result back in the original case. Both rule functions look the whole word up first, then try
 * the irregular tails, then judge by the spelling of the ending; the first rule that applies
 * decides, so their order carries meaning. The lookup sets and maps are built once, on first use,
 * and are read-only afterwards.
 */
#include "inflect/inflect.h"

#include <string>
#include <unordered_map>
#include <unordered_set>

namespace vorn::inflect {
namespace {

// Both forms are lower case, because the rules compare them with a word that has already been
// lower-cased.
struct WordPair {
  std::string_view singular;
  std::string_view plural;
};

// Words with one form for one and many.
constexpr std::string_view kUncountable[] = {
    "advice",   "aircraft",    "athletics", "baggage",   "bison",     "cattle",      "chassis",
    "clothing", "cod",         "corps",     "deer",      "economics", "equipment",   "evidence",
    "feedback", "firmware",    "fish",      "furniture", "gallows",   "hardware",    "headquarters",
    "homework", "information", "jeans",     "knowledge", "luggage",   "mathematics", "means",
    "metadata", "middleware",  "money",     "moose",     "music",     "news",        "offspring",
    "pants",    "physics",     "police",    "progress",  "research",  "rice",        "salmon",
    "scissors", "series",      "sheep",     "shrimp",    "software",  "spacecraft",  "species",
    "squid",    "swine",       "traffic",   "trout",     "tuna",      "weather",     "wheat",
    "wildlife",
};

// Irregular words, matched as whole words only.
constexpr WordPair kIrregular[] = {
    {"alias", "aliases"},
    {"alumnus", "alumni"},
    {"appendix", "appendices"},
    {"apparatus", "apparatuses"},
    {"atlas", "atlases"},
    {"avalanche", "avalanches"},
    {"axis", "axes"},
    {"bacterium", "bacteria"},
    {"bias", "biases"},
    {"bonus", "bonuses"},
    {"brownie", "brownies"},
    {"buffalo", "buffaloes"},
    {"bus", "buses"},
    {"cache", "caches"},
    {"cactus", "cacti"},
    {"calf", "calves"},
    {"calorie", "calories"},
    {"campus", "campuses"},
    {"canvas", "canvases"},
    {"census", "censuses"},
    {"chorus", "choruses"},
    {"circus", "circuses"},
    {"cliche", "cliches"},
    {"cookie", "cookies"},
    {"corpus", "corpora"},
    {"criterion", "criteria"},
    {"curriculum", "curricula"},
    {"datum", "data"},
    {"die", "dice"},
    {"echo", "echoes"},
    {"elf", "elves"},
    {"emu", "emus"},
    {"freebie", "freebies"},
    {"fungus", "fungi"},
    {"gas", "gases"},
    {"genie", "genies"},
    {"genius", "geniuses"},
    {"genus", "genera"},
    {"goalie", "goalies"},
    {"goose", "geese"},
    {"guru", "gurus"},
    {"haiku", "haikus"},
    {"half", "halves"},
    {"headache", "headaches"},
    {"hero", "heroes"},
    {"hippie", "hippies"},
    {"hoodie", "hoodies"},
    {"hoof", "hooves"},
    {"index", "indices"},
    {"iris", "irises"},
    {"lie", "lies"},
    {"loaf", "loaves"},
    {"lotus", "lotuses"},
    {"louse", "lice"},
    {"matrix", "matrices"},
    {"medium", "media"},
    {"memorandum", "memoranda"},
    {"menu", "menus"},
    {"millennium", "millennia"},
    {"minus", "minuses"},
    {"mouse", "mice"},
    {"moustache", "moustaches"},
    {"movie", "movies"},
    {"mustache", "mustaches"},
    {"newbie", "newbies"},
    {"niche", "niches"},
    {"nucleus", "nuclei"},
    {"octopus", "octopuses"},
    {"ox", "oxen"},
    {"phenomenon", "phenomena"},
    {"pie", "pies"},
    {"platypus", "platypuses"},
    {"plus", "pluses"},
    {"potato", "potatoes"},
    {"prairie", "prairies"},
    {"prospectus", "prospectuses"},
    {"psyche", "psyches"},
    {"quiz", "quizzes"},
    {"radius", "radii"},
    {"rookie", "rookies"},
    {"scarf", "scarves"},
    {"selfie", "selfies"},
    {"sheaf", "sheaves"},
    {"sinus", "sinuses"},
    {"status", "statuses"},
    {"stimulus", "stimuli"},
    {"surplus", "surpluses"},
    {"syllabus", "syllabi"},
    {"thesaurus", "thesauruses"},
    {"thief", "thieves"},
    {"tie", "ties"},
    {"tomato", "tomatoes"},
    {"torpedo", "torpedoes"},
    {"tutu", "tutus"},
    {"vertex", "vertices"},
    {"veto", "vetoes"},
    {"virus", "viruses"},
    {"volcano", "volcanoes"},
    {"walrus", "walruses"},
    {"wolf", "wolves"},
    {"zombie", "zombies"},
};

// Irregular words that also end compounds ("salesperson", "grandchild",
// "penknife", "analysis"); the longest matching tail wins.
constexpr WordPair kIrregularTail[] = {
    {"analysis", "analyses"},
    {"child", "children"},
    {"crisis", "crises"},
    {"diagnosis", "diagnoses"},
    {"ellipsis", "ellipses"},
    {"emphasis", "emphases"},
    {"foot", "feet"},
    {"hypothesis", "hypotheses"},
    {"knife", "knives"},
    {"leaf", "leaves"},
    {"life", "lives"},
    {"man", "men"},
    {"neurosis", "neuroses"},
    {"oasis", "oases"},
    {"parenthesis", "parentheses"},
    {"person", "people"},
    {"prognosis", "prognoses"},
    {"self", "selves"},
    {"shelf", "shelves"},
    {"synopsis", "synopses"},
    {"synthesis", "syntheses"},
    {"thesis", "theses"},
    {"tooth", "teeth"},
    {"wife", "wives"},
    {"woman", "women"},
};

// Words that end like an irregular tail but follow the suffix rules.
constexpr std::string_view kNotCompound[] = {
    "abdomen", "abdomens", "amen",      "caiman",  "caimans",  "doberman",  "dobermans",
    "german",  "germans",  "human",     "humans",  "olive",    "olives",    "omen",
    "omens",   "ottoman",  "ottomans",  "ramen",   "regimen",  "regimens",  "roman",
    "romans",  "semen",    "shaman",    "shamans", "specimen", "specimens", "stamen",
    "stamens", "talisman", "talismans", "walkman", "yemen",
};

// The keys and values are views of the string literals in the arrays above, which live as long as
// the program, so nothing here owns or copies text.
struct Tables {
  std::unordered_set<std::string_view> uncountable;
  std::unordered_set<std::string_view> notCompound;
  std::unordered_map<std::string_view, std::string_view> toPlural;
  std::unordered_map<std::string_view, std::string_view> toSingular;
};

const Tables& tables() {
  // A local static is initialized once, even when several threads make the first call together.
  static const Tables t = [] {
    Tables t;
    for (auto w : kUncountable) t.uncountable.insert(w);
    for (auto w : kNotCompound) t.notCompound.insert(w);
    // Some pairs look regular but are needed for the way back: by the suffix rules alone "caches"
    // would become "cach", "movies" would become "movy", and "menus" would stay as it is. emplace
    // keeps the first entry if a form is listed twice.
    for (const auto& p : kIrregular) {
      t.toPlural.emplace(p.singular, p.plural);
      t.toSingular.emplace(p.plural, p.singular);
    }
    return t;
  }();
  return t;
}

// Takes an unsigned char because a plain char may be signed, and then no byte of a UTF-8 sequence
// would compare as 0x80 or more.
bool isWordByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
}
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
// Changes ASCII letters only and keeps the byte count, so positions in the lower-cased word match
// those in the original; appendInCase relies on that.
char toLower(char c) { return isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
char toUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool isVowel(char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u'; }
bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Replaces the last `drop` bytes of `w` by `add`.
std::string swapTail(std::string_view w, size_t drop, std::string_view add) {
  // drop must not exceed w.size(), or the subtraction wraps round. The callers have matched an
  // ending or checked the length first. A drop of 0 simply appends.
  std::string out(w.substr(0, w.size() - drop));
  out += add;
  return out;
}

// The irregular tail form of `w` (lower case), searching `from` forms and
// giving the matching `to` form; empty when none matches.
std::string irregularTail(std::string_view w, bool toPlural) {
  // Without this check "human" would become "humen" by way of "man", and "olives" would become
  // "olife" by way of "lives".
  if (tables().notCompound.count(w)) return {};
  const WordPair* best = nullptr;
  size_t bestLen = 0;
  for (const auto& p : kIrregularTail) {
    std::string_view from = toPlural ? p.singular : p.plural;
    // For "salesperson" the tail "person" matches with length 6, so six bytes are dropped and
    // "sales" + "people" results.
    if (from.size() > bestLen && endsWith(w, from)) {
      best = &p;
      bestLen = from.size();
    }
  }
  if (!best) return {};
  return swapTail(w, bestLen, toPlural ? best->plural : best->singular);
}

// Tells whether w ends in a listed tail of the given form. The rule functions use it to recognize
// a word that already has the form asked for before irregularTail tries to convert it.
bool isIrregularTailForm(std::string_view w, bool pluralForm) {
  if (tables().notCompound.count(w)) return false;
  for (const auto& p : kIrregularTail) {
    if (endsWith(w, pluralForm ? p.plural : p.singular)) return true;
  }
  return false;
}

// Expects a lower-case, non-empty word. Words already plural are returned unchanged at several
// points, so applying the function to its own result is meant to be harmless.
std::string pluralOf(std::string_view w) {
  const Tables& t = tables();
  if (t.uncountable.count(w)) return std::string(w);
  if (auto it = t.toPlural.find(w); it != t.toPlural.end()) return std::string(it->second);
  // A listed irregular plural such as "mice" or "data" does not end in "s", so without this the
  // last rule would make "mices" of it.
  if (t.toSingular.count(w)) return std::string(w);
  // Already a plural of an irregular tail ("people", "salespeople").
  if (isIrregularTailForm(w, true) && !isIrregularTailForm(w, false)) return std::string(w);
  if (std::string tail = irregularTail(w, true); !tail.empty()) return tail;

  // These endings must be tested before the plain "s" below, which takes a word for a plural:
  // "class" gives "classes", and "basis" loses two bytes and gives "bases".
  if (endsWith(w, "ss") || endsWith(w, "us")) return swapTail(w, 0, "es");
  if (endsWith(w, "sis") || endsWith(w, "xis")) return swapTail(w, 2, "es");
  if (endsWith(w, "s")) return std::string(w);  // already plural
  if (endsWith(w, "sh") || endsWith(w, "ch") || endsWith(w, "x") || endsWith(w, "z")) {
    return swapTail(w, 0, "es");
  }
  // The length check protects the look at the letter before the "y"; a lone "y" falls through and
  // gets an "s".
  if (w.size() >= 2 && w.back() == 'y') {
    char before = w[w.size() - 2];
    if (!isVowel(before) && before != 'y') return swapTail(w, 1, "ies");
    // The "u" in "quy" counts as a vowel above but belongs to the "q", so "soliloquy" still
    // becomes "soliloquies".
    if (endsWith(w, "quy")) return swapTail(w, 1, "ies");
  }
  return swapTail(w, 0, "s");
}

// Mirrors pluralOf with the same order of lookups, again on a lower-case, non-empty word.
std::string singularOf(std::string_view w) {
  const Tables& t = tables();
  if (t.uncountable.count(w)) return std::string(w);
  if (auto it = t.toSingular.find(w); it != t.toSingular.end()) return std::string(it->second);
  // Keeps listed singulars that end in "s": "gas" and "atlas" would otherwise lose it in the last
  // step.
  if (t.toPlural.count(w)) return std::string(w);
  if (isIrregularTailForm(w, false) && !isIrregularTailForm(w, true)) return std::string(w);
  if (std::string tail = irregularTail(w, false); !tail.empty()) return tail;

  if (w.size() < 2 || w.back() != 's') return std::string(w);
  // Singulars such as "class" and "tennis" end here. Plurals in "us", such as "menus", have to be
  // listed in kIrregular, since they would stop here too.
  if (endsWith(w, "ss") || endsWith(w, "us") || endsWith(w, "is")) return std::string(w);
  if (w.size() > 3 && endsWith(w, "ies")) return swapTail(w, 3, "y");
  // Just these endings lose "es": "boxes" gives "box" and "buzzes" gives "buzz". "sizes" and
  // "houses" do not match, because "zzes" and "sses" need the doubled letter, and so drop the "s"
  // alone, giving "size" and "house".
  if (endsWith(w, "sses") || endsWith(w, "shes") || endsWith(w, "ches") || endsWith(w, "xes") ||
      endsWith(w, "zzes")) {
    return swapTail(w, 2, "");
  }
  return swapTail(w, 1, "");
}

bool isAllUpper(std::string_view word) {
  int letters = 0;
  for (char c : word) {
    if (c >= 'a' && c <= 'z') return false;
    if (isUpper(c)) ++letters;
  }
  // A single capital is not enough to call the word upper case, so "A" becomes "As" and not "AS".
  return letters >= 2;
}

// Writes the lower-case form `result` of `word` back in the word's case: the
// part both share keeps the original bytes, the new tail follows the word.
void appendInCase(std::string& out, std::string_view word, std::string_view lower,
                  std::string_view result) {
  // For "Person", "person" and "people" share "pe", so "Pe" is kept from the original and "ople"
  // is added. "PERSON" keeps "PE" and adds "OPLE".
  size_t shared = 0;
  while (shared < lower.size() && shared < result.size() && lower[shared] == result[shared]) {
    ++shared;
  }
  bool upper = isAllUpper(word);
  size_t start = out.size();
  out += word.substr(0, shared);
  for (size_t i = shared; i < result.size(); ++i) out += upper ? toUpper(result[i]) : result[i];
  if (shared == 0 && !word.empty() && isUpper(word[0]) && out.size() > start) {
    out[start] = toUpper(out[start]);
  }
}

// rule maps a lower-case word to its new form. The text before the last word is copied as it
// stands, and a hyphen or space ends the word, so in "Tech-Person" the rule sees "person".
template <typename Rule>
std::string inflectLastWord(std::string_view text, Rule rule) {
  size_t begin = text.size();
  while (begin > 0 && isWordByte(static_cast<unsigned char>(text[begin - 1]))) --begin;
  std::string_view word = text.substr(begin);
  // Returning here also means that a rule never receives an empty word.
  if (word.empty()) return std::string(text);
  std::string lower(word);
  for (char& c : lower) c = toLower(c);
  std::string out(text.substr(0, begin));
  // The string returned by rule lives until this statement ends, long enough for the view
  // appendInCase takes of it.
  appendInCase(out, word, lower, rule(lower));
  return out;
}

}  // namespace

std::string Pluralize(std::string_view text) { return inflectLastWord(text, pluralOf); }

// Not an exact inverse of Pluralize: "indexes" gives "index", whose plural is "indices".
std::string Singularize(std::string_view text) { return inflectLastWord(text, singularOf); }

}  // namespace vorn::inflect
