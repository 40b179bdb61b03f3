/*
 * Runs the lexer and the parser over small template texts and compares the results with literal
 * expectations. Tokens are compared through lexAll, which flattens them into one string. Trees are
 * mostly compared through their printed form, and node fields are read directly where printing
 * would hide the answer, such as which kinds a number fits. Since parse() puts the tree that ends
 * last at the end, back() gives the top-level template even when the text also defines others. The
 * tests share only constant data, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <set>

#include "template/lex.h"
#include "template/parse.h"

namespace vorn::gotmpl {
namespace {

// Turns the token stream into a single string: a token becomes its text in brackets, a run of
// blanks becomes "_", and the string ends in EOF, ERR(message) or "...". For example "{{$x := $}}"
// gives "[{{] [$x] _ [:=] _ [$] [}}] EOF". Empty delimiters stand for "{{" and "}}".
std::string lexAll(std::string_view text, std::string_view l = "", std::string_view r = "") {
  Lexer lex(text, l, r);
  std::string out;
  // The bound keeps a lexer that never reaches its end from hanging the test: after 1000 items the
  // result ends in "..." and the comparison fails instead.
  for (int guard = 0; guard < 1000; ++guard) {
    Item it = lex.next();
    // The separator goes in before the item, so there is none at the front, and EOF or ERR is
    // already spaced off when it returns below.
    if (!out.empty()) {
      out += ' ';
    }
    switch (it.type) {
      case ItemType::kEOF:
        return out + "EOF";
      case ItemType::kError:
        // An error ends the listing, so the tokens before it stay visible in the expectation, as
        // in "[{{] [.A] ERR(unclosed action)".
        return out + "ERR(" + it.message + ")";
      case ItemType::kSpace:
        // The blanks themselves are not shown, so a case can tell that a space token is there but
        // not whether it held a space or a newline.
        out += "_";
        break;
      default:
        out += "[" + std::string(it.val) + "]";
    }
  }
  return out + "...";
}

// One lexer case; want is written in the notation of lexAll.
struct LexCase {
  const char* name;
  const char* input;
  const char* want;
};

TEST(Lex, Items) {
  // Trim markers and the blanks beside them leave no token: "{{- 3 -}}" gives just [3] between the
  // delimiters, while in "{{-3}}" no blank follows the minus, so it stays part of the number. A
  // comment is one token without delimiters, which is why an unclosed comment reports its error
  // with no "[{{]" before it, unlike an unterminated string.
  const LexCase cases[] = {
      {"empty", "", "EOF"},
      {"text", "hello", "[hello] EOF"},
      {"comment", "a{{/* c */}}b", "[a] [/* c */] [b] EOF"},
      {"trimmed comment", "a  {{- /* c */ -}}  b", "[a] [/* c */] [b] EOF"},
      {"action", "{{.A.B}}", "[{{] [.A] [.B] [}}] EOF"},
      {"trim both", "x \n{{- 3 -}}\n y", "[x] [{{] [3] [}}] [y] EOF"},
      {"minus number not trim", "{{-3}}", "[{{] [-3] [}}] EOF"},
      {"variables", "{{$x := $}}", "[{{] [$x] _ [:=] _ [$] [}}] EOF"},
      {"keywords", "{{range .}}{{end}}", "[{{] [range] _ [.] [}}] [{{] [end] [}}] EOF"},
      {"numbers", "{{1 02 0x1F 1e3 -.5 0b10 0o7 1_000 'a' 1+2i}}",
       "[{{] [1] _ [02] _ [0x1F] _ [1e3] _ [-.5] _ [0b10] _ [0o7] _ [1_000] _ ['a'] _ [1+2i] [}}] "
       "EOF"},
      {"strings", R"({{"a\"b" `raw`}})", R"([{{] ["a\"b"] _ [`raw`] [}}] EOF)"},
      {"pipe and parens", "{{(.A | f) 2}}", "[{{] [(] [.A] _ [|] _ [f] [)] _ [2] [}}] EOF"},
      {"punctuation", "{{$a, $b := .}}", "[{{] [$a] [,] _ [$b] _ [:=] _ [.] [}}] EOF"},
      {"custom delimiters", "<<.X>>{{y}}", "[<<] [.X] [>>] [{{y}}] EOF"},
      {"unclosed action", "{{.A", "[{{] [.A] ERR(unclosed action)"},
      {"unclosed comment", "{{/* x", "ERR(unclosed comment)"},
      {"comment before delimiter", "{{/* x */ }}", "ERR(comment ends before closing delimiter)"},
      {"unterminated string", "{{\"abc}}", "[{{] ERR(unterminated quoted string)"},
      {"unterminated raw", "{{`abc}}", "[{{] ERR(unterminated raw quoted string)"},
      {"unterminated char", "{{'a}}", "[{{] ERR(unterminated character constant)"},
      {"bad number", "{{3k}}", "[{{] ERR(bad number syntax: \"3k\")"},
      {"unexpected right paren", "{{)}}", "[{{] ERR(unexpected right paren)"},
      {"unclosed paren", "{{(3}}", "[{{] [(] [3] ERR(unclosed left paren)"},
      {"bad character", "{{\x01}}", "[{{] ERR(unrecognized character in action: U+0001)"},
      {"bad field character", "{{.a#}}", "[{{] ERR(bad character U+0023 '#')"},
  };
  for (const auto& c : cases) {
    // The delimiters are chosen by the case's name, so renaming that case means changing this
    // string too; with the default delimiters "<<.X>>" would be plain text and the case would
    // fail.
    if (std::string_view(c.name) == "custom delimiters") {
      EXPECT_EQ(lexAll(c.input, "<<", ">>"), c.want) << c.name;
    } else {
      EXPECT_EQ(lexAll(c.input), c.want) << c.name;
    }
  }
}

TEST(Lex, LinesOfItems) {
  Lexer lex("a\nb{{.X\n}}\nc{{`x\ny`}}{{.Z}}", "", "");
  std::vector<int> lines;
  for (;;) {
    Item it = lex.next();
    // EOF leaves the loop before the push, so the expected list has no entry for it.
    if (it.type == ItemType::kEOF) {
      break;
    }
    lines.push_back(it.line);
  }
  // text, {{, .X, space, }}, text, {{, raw, }}, {{, .Z, }}
  std::vector<int> want = {1, 2, 2, 2, 3, 3, 4, 4, 5, 5, 5, 5};
  EXPECT_EQ(lines, want);
}

// One parser case. The input is parsed under the name "t", which is why the expected messages
// begin with "template: t:" and a line number.
struct ParseCase {
  const char* name;
  const char* input;
  bool ok;
  const char* want;  // the tree printed back, or the error message
};

// The function names the parser accepts in these cases. A name outside the set, such as
// "undefined", gives the "not defined" error, so a case that calls a new function needs its name
// added here.
const std::set<std::string> kFuncs = {"printf", "f",   "g",     "and", "or",
                                      "not",    "len", "index", "eq",  "html"};

ParseOptions testOptions() {
  ParseOptions o;
  // The set holds std::string and uses the default ordering, which cannot look up a string_view,
  // hence the temporary string. kFuncs has static storage, so the lambda needs no capture and
  // stays valid after this function returns.
  o.isFunction = [](std::string_view n) { return kFuncs.count(std::string(n)) > 0; };
  return o;
}

// A case that parses is checked three ways: as printed, as printed again after a second parse, and
// as printed from a copy. That makes want a fixed point: "{{.X|.Y}}" prints as "{{.X | .Y}}",
// which must then print as itself.
TEST(Parse, PrintsBack) {
  // Where want differs from the input, it shows what the tree keeps. "else if" becomes an if
  // nested in the else list, so a second {{end}} appears; a block leaves only its {{template}}
  // call; "range $x, .SI" prints with ":=". A template name is printed in double quotes even if
  // written in backquotes, while a string argument keeps its own quotes. A block body is a
  // template of its own, so {{break}} inside it is an error even within a range.
  const ParseCase cases[] = {
      {"empty", "", true, ""},
      {"comment dropped", "{{/*\n\n\n*/}}", true, ""},
      {"spaces", " \t\n", true, " \t\n"},
      {"text", "some text", true, "some text"},
      {"empty action", "{{}}", false, "template: t:1: missing value for command"},
      {"field", "{{.X}}", true, "{{.X}}"},
      {"simple command", "{{printf}}", true, "{{printf}}"},
      {"$ invocation", "{{$}}", true, "{{$}}"},
      {"variable invocation", "{{with $x := 3}}{{$x 23}}{{end}}", true,
       "{{with $x := 3}}{{$x 23}}{{end}}"},
      {"variable with fields", "{{$.I}}", true, "{{$.I}}"},
      {"multi-word command", "{{printf `%d` 23}}", true, "{{printf `%d` 23}}"},
      {"pipeline", "{{.X|.Y}}", true, "{{.X | .Y}}"},
      {"pipeline with decl", "{{$x := .X|.Y}}", true, "{{$x := .X | .Y}}"},
      {"nested pipeline", "{{.X (.Y .Z) (.A | .B .C) (.E)}}", true,
       "{{.X (.Y .Z) (.A | .B .C) (.E)}}"},
      {"field applied to parentheses", "{{(.Y .Z).Field}}", true, "{{(.Y .Z).Field}}"},
      {"simple if", "{{if .X}}hello{{end}}", true, "{{if .X}}hello{{end}}"},
      {"if with else", "{{if .X}}true{{else}}false{{end}}", true,
       "{{if .X}}true{{else}}false{{end}}"},
      {"if with else if", "{{if .X}}true{{else if .Y}}false{{end}}", true,
       "{{if .X}}true{{else}}{{if .Y}}false{{end}}{{end}}"},
      {"if else chain", "+{{if .X}}X{{else if .Y}}Y{{else if .Z}}Z{{end}}+", true,
       "+{{if .X}}X{{else}}{{if .Y}}Y{{else}}{{if .Z}}Z{{end}}{{end}}{{end}}+"},
      {"with else with", "{{with .X}}a{{else with .Y}}b{{else}}c{{end}}", true,
       "{{with .X}}a{{else}}{{with .Y}}b{{else}}c{{end}}{{end}}"},
      {"simple range", "{{range .X}}hello{{end}}", true, "{{range .X}}hello{{end}}"},
      {"chained field range", "{{range .X.Y.Z}}hello{{end}}", true, "{{range .X.Y.Z}}hello{{end}}"},
      {"nested range", "{{range .X}}hello{{range .Y}}goodbye{{end}}{{end}}", true,
       "{{range .X}}hello{{range .Y}}goodbye{{end}}{{end}}"},
      {"range with else", "{{range .X}}true{{else}}false{{end}}", true,
       "{{range .X}}true{{else}}false{{end}}"},
      {"range over pipeline", "{{range .X|.M}}true{{else}}false{{end}}", true,
       "{{range .X | .M}}true{{else}}false{{end}}"},
      {"range []int", "{{range .SI}}{{.}}{{end}}", true, "{{range .SI}}{{.}}{{end}}"},
      {"range with one variable and a comma", "{{range $x, .SI}}{{$x}}{{end}}", true,
       "{{range $x := .SI}}{{$x}}{{end}}"},
      {"with two declarations", "{{with $x, $y := .SI}}{{end}}", false,
       "template: t:1: too many declarations in with"},
      {"range 1 var", "{{range $x := .SI}}{{.}}{{end}}", true, "{{range $x := .SI}}{{.}}{{end}}"},
      {"range 2 vars", "{{range $x, $y := .SI}}{{.}}{{end}}", true,
       "{{range $x, $y := .SI}}{{.}}{{end}}"},
      {"range with break", "{{range .SI}}{{.}}{{break}}{{end}}", true,
       "{{range .SI}}{{.}}{{break}}{{end}}"},
      {"range with continue", "{{range .SI}}{{.}}{{continue}}{{end}}", true,
       "{{range .SI}}{{.}}{{continue}}{{end}}"},
      {"constants", "{{range .SI 1 -3.2i true false 'a' nil}}{{end}}", true,
       "{{range .SI 1 -3.2i true false 'a' nil}}{{end}}"},
      {"template", "{{template `x`}}", true, "{{template \"x\"}}"},
      {"template with arg", "{{template `x` .Y}}", true, "{{template \"x\" .Y}}"},
      {"with", "{{with .X}}hello{{end}}", true, "{{with .X}}hello{{end}}"},
      {"with with else", "{{with .X}}hello{{else}}goodbye{{end}}", true,
       "{{with .X}}hello{{else}}goodbye{{end}}"},
      {"trim left", "x \r\n\t{{- 3}}", true, "x{{3}}"},
      {"trim right", "{{3 -}}\n\n\ty", true, "{{3}}y"},
      {"trim left and right", "x \r\n\t{{- 3 -}}\n\n\ty", true, "x{{3}}y"},
      {"trim with extra spaces", "x\n{{-  3   -}}\ny", true, "x{{3}}y"},
      {"comment trim left", "x \r\n\t{{- /* hi */}}", true, "x"},
      {"comment trim left and right", "x \r\n\t{{- /* */ -}}\n\n\ty", true, "xy"},
      {"block definition", "{{block \"foo\" .}}hello{{end}}", true, "{{template \"foo\" .}}"},
      {"newline in assignment", "{{ $x \n := \n 1 \n }}", true, "{{$x := 1}}"},
      {"newline in pipeline", "{{\n\"x\"\n|\nprintf\n}}", true, "{{\"x\" | printf}}"},
      {"spaces around pipes", "{{.X   |   f   |   g}}", true, "{{.X | f | g}}"},
      {"assignment", "{{$x := 1}}{{$x = 2}}", true, "{{$x := 1}}{{$x = 2}}"},
      {"variable chain", "{{$x := .}}{{$x.A.B}}", true, "{{$x := .}}{{$x.A.B}}"},
      {"number forms", "{{f 0x1F 0o17 017 0b101 1_000 1e3 .5 0x1p-2 'x' '\\n'}}", true,
       "{{f 0x1F 0o17 017 0b101 1_000 1e3 .5 0x1p-2 'x' '\\n'}}"},
      // Errors.
      {"unclosed action", "hello{{range", false, "template: t:1: unclosed action"},
      {"unmatched end", "{{end}}", false, "template: t:1: unexpected {{end}}"},
      {"unmatched else", "{{else}}", false, "template: t:1: unexpected {{else}}"},
      {"unmatched else after if", "{{if .X}}hello{{end}}{{else}}", false,
       "template: t:1: unexpected {{else}}"},
      {"multiple else", "{{if .X}}1{{else}}2{{else}}3{{end}}", false,
       "template: t:1: expected end; found {{else}}"},
      {"missing end", "hello{{range .x}}", false, "template: t:1: unexpected EOF"},
      {"missing end after else", "hello{{range .x}}{{else}}", false,
       "template: t:1: unexpected EOF"},
      {"undefined function", "hello{{undefined}}", false,
       "template: t:1: function \"undefined\" not defined"},
      {"undefined variable", "{{$x}}", false, "template: t:1: undefined variable \"$x\""},
      {"variable undefined after end", "{{with $x := 4}}{{end}}{{$x}}", false,
       "template: t:1: undefined variable \"$x\""},
      {"variable undefined in template", "{{template $v}}", false,
       "template: t:1: unexpected \"$v\" in template clause"},
      {"declare with field", "{{with $x.Y := 4}}{{end}}", false,
       "template: t:1: undefined variable \"$x\""},
      {"template with field ref", "{{template .X}}", false,
       "template: t:1: unexpected \".X\" in template clause"},
      {"template with var", "{{template $v}}", false,
       "template: t:1: unexpected \"$v\" in template clause"},
      {"invalid punctuation", "{{printf 3, 4}}", false,
       "template: t:1: unexpected \",\" in operand"},
      {"multidecl outside range", "{{with $v, $u := 3}}{{end}}", false,
       "template: t:1: too many declarations in with"},
      {"too many decl in range", "{{range $u, $v, $w := 3}}{{end}}", false,
       "template: t:1: too many declarations in range"},
      {"dot applied to parentheses", "{{printf (printf .).}}", false,
       "template: t:1: unexpected <.> in operand"},
      {"adjacent args", "{{printf 3`x`}}", false, "template: t:1: unexpected \"`x`\" in operand"},
      {"adjacent args with dot", "{{printf `x`.}}", false,
       "template: t:1: unexpected <.> in operand"},
      {"extra end after if", "{{if .X}}a{{else if .Y}}b{{end}}{{end}}", false,
       "template: t:1: unexpected {{end}}"},
      {"unexpected brace", "{{ .A }x}}", false, "template: t:1: unexpected \"}\" in operand"},
      {"bad number", "{{printf 08}}", false, "template: t:1: integer overflow: \"08\""},
      {"too large", "{{printf 100000000000000000000}}", false,
       "template: t:1: integer overflow: \"100000000000000000000\""},
      {"hex float needs p", "{{printf 0x1.8}}", false,
       "template: t:1: illegal number syntax: \"0x1.8\""},
      {"empty char", "{{printf ''}}", false, "template: t:1: malformed character constant: ''"},
      {"bad escape", R"({{printf "\q"}})", false, "template: t:1: invalid syntax"},
      {"non executable stage", "{{.X | 3}}", false,
       "template: t:1: non executable command in pipeline stage 2"},
      {"literal field", "{{\"x\".Y}}", false,
       "template: t:1: unexpected . after term \"\\\"x\\\"\""},
      {"break outside range", "{{break}}", false, "template: t:1: {{break}} outside {{range}}"},
      {"continue outside range", "{{if .}}{{continue}}{{end}}", false,
       "template: t:1: {{continue}} outside {{range}}"},
      {"break in define inside range", "{{range .}}{{block \"b\" .}}{{break}}{{end}}{{end}}", false,
       "template: t:1: {{break}} outside {{range}}"},
      {"error line", "a\nb\n{{if}}", false, "template: t:3: missing value for if"},
      {"error in multiline action", "{{.A\n\n\"x}}", false,
       "template: t:3: unterminated quoted string in action started at t:1"},
      {"unclosed multiline action", "{{.A\n\n", false,
       "template: t:3: unclosed action started at t:1"},
      {"define in action", "{{if .}}{{define \"x\"}}{{end}}{{end}}", false,
       "template: t:1: unexpected <define> in command"},
      {"define without name", "{{define}}x{{end}}", false,
       "template: t:1: unexpected \"}}\" in define clause"},
      {"define with else", "{{define \"x\"}}a{{else}}b{{end}}", false,
       "template: t:1: unexpected {{else}} in define clause"},
      {"multiple definition", "{{define \"a\"}}1{{end}}{{define \"a\"}}2{{end}}", false,
       "template: t:1: template: multiple definition of template \"a\""},
  };
  for (const auto& c : cases) {
    auto r = parse("t", c.input, testOptions());
    if (!c.ok) {
      // ASSERT leaves the whole test function, so the cases after a failing one do not run. It is
      // used here because the lines below read the error, which a successful parse does not have.
      ASSERT_FALSE(r.ok()) << c.name << ": parsed as "
                           << (r.ok() ? r->back().second->String() : "");
      EXPECT_EQ(r.error().message(), c.want) << c.name;
      // The kind is checked apart from the text, since callers can test for kParseError without
      // comparing messages.
      EXPECT_TRUE(r.error().is(kParseError)) << c.name;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
    // back() on an empty vector is undefined behaviour, so this has to stop the test first.
    ASSERT_FALSE(r->empty()) << c.name;
    // For "{{block \"foo\" .}}hello{{end}}" the set holds foo and then t; only t is compared here.
    const auto& [name, tree] = r->back();
    EXPECT_EQ(name, "t") << c.name;
    EXPECT_EQ(tree->String(), c.want) << c.name;
    // The printed form parses to the same printed form.
    auto again = parse("t", tree->String(), testOptions());
    // The printed form is parsed with the same function names, so a failure here points at the
    // printing or at a construct that does not survive it.
    ASSERT_TRUE(again.ok()) << c.name << ": " << again.error().message();
    EXPECT_EQ(again->back().second->String(), c.want) << c.name << " (reparsed)";
    // A copy prints the same.
    EXPECT_EQ(tree->copy()->String(), c.want) << c.name << " (copy)";
  }
}

// A definition is finished at its {{end}}. The block y sits inside x and ends before it, so the
// order is y, x, z, and then top, which ends with the text.
TEST(Parse, DefinitionsMakeTreesInCompletionOrder) {
  auto r =
      parse("top", "a{{define \"x\"}}X{{block \"y\" .}}Y{{end}}{{end}}b{{define \"z\"}} {{end}}");
  ASSERT_TRUE(r.ok()) << r.error().message();
  std::vector<std::string> names;
  for (const auto& [n, t] : *r) {
    names.push_back(n);
    // The tree repeats the name it is filed under, while parseName stays "top" for nested
    // definitions too.
    EXPECT_EQ(t->name, n);
    EXPECT_EQ(t->parseName, "top");
  }
  EXPECT_EQ(names, (std::vector<std::string>{"y", "x", "z", "top"}));
  EXPECT_EQ((*r)[0].second->String(), "Y");
  // The block's body has moved to the tree y, and x keeps a call to it in the same place.
  EXPECT_EQ((*r)[1].second->String(), "X{{template \"y\" .}}");
  // A definition holding just a space is still returned; it merely counts as empty.
  EXPECT_TRUE(isEmptyTree((*r)[2].second->root.get()));
  // The definitions leave nothing behind in the surrounding text, so the pieces "a" and "b" print
  // side by side.
  EXPECT_EQ((*r)[3].second->String(), "ab");
}

// Defining a name twice is an error only when both bodies have content. Here the blank first "a"
// is replaced by "full", and the third, which holds just a comment, does not displace it.
TEST(Parse, EmptyDefinitionGivesWayToLaterOne) {
  auto r = parse(
      "top",
      "{{define \"a\"}} {{end}}{{define \"a\"}}full{{end}}{{define \"a\"}}{{/* c */}}{{end}}");
  ASSERT_TRUE(r.ok()) << r.error().message();
  // One tree for "a" and one for "top"; the check also guards the index below.
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].second->String(), "full");
}

// Emptiness is about the nodes, not the output: "{{if .}}{{end}}" prints nothing when run but is
// not empty. In the last case only the top-level tree is examined, and its one definition has
// moved to a tree of its own.
TEST(Parse, EmptyTrees) {
  const struct {
    const char* input;
    bool empty;
  } cases[] = {
      {"", true},
      {"  \n\t", true},
      {"{{/* c */}}", true},
      {"  {{/* c */}}\n", true},
      {"x", false},
      {"{{.}}", false},
      {"{{if .}}{{end}}", false},
      {"{{define \"a\"}}x{{end}}", true},
  };
  for (const auto& c : cases) {
    ParseOptions o;
    // Without this the comments would be dropped while parsing, and the comment cases would only
    // test a tree with no comment nodes in it.
    o.keepComments = true;
    auto r = parse("t", c.input, o);
    ASSERT_TRUE(r.ok()) << c.input;
    EXPECT_EQ(isEmptyTree(r->back().second->root.get()), c.empty) << c.input;
  }
}

// The same text is parsed with and without the option. Trimming happens either way, so the blank
// before "c" is gone in both results, and a kept comment prints without its trim markers.
TEST(Parse, KeepsCommentsWhenAsked) {
  ParseOptions o;
  o.keepComments = true;
  auto r = parse("t", "a{{/* hi */}}b{{- /* x */ -}} c");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->back().second->String(), "abc");
  r = parse("t", "a{{/* hi */}}b{{- /* x */ -}} c", o);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->back().second->String(), "a{{/* hi */}}b{{/* x */}}c");
}

// With "[[" and "]]" set, "{{x}}" is ordinary text. Printing uses "{{" regardless, so the expected
// string mixes that text with real actions and would not parse back to the same tree; this is why
// there is no second parse here.
TEST(Parse, CustomDelimiters) {
  ParseOptions o;
  o.leftDelim = "[[";
  o.rightDelim = "]]";
  auto r = parse("t", "{{x}} [[- .A -]] [[if .B]]b[[end]]", o);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->back().second->String(), "{{x}}{{.A}}{{if .B}}b{{end}}");
}

TEST(Parse, NumberNodes) {
  // No isFunction is given, so the name f is accepted unchecked.
  auto r = parse("t", "{{f 0x10 -7 1.5 1e2 'a' 2i 1+0i 18446744073709551615}}");
  ASSERT_TRUE(r.ok()) << r.error().message();
  const auto* action = nodeAs<ActionNode>(r->back().second->root->nodes[0].get());
  ASSERT_NE(action, nullptr);
  // args[0] is the function name f, so the numbers start at index 1 and num(i) is the i-th number
  // in the text.
  const auto& args = action->pipe->cmds[0]->args;
  auto num = [&](size_t i) { return nodeAs<NumberNode>(args[i].get()); };
  // 0x10 is 16, a whole number that is not negative, so it fits all three kinds.
  EXPECT_TRUE(num(1)->isInt && num(1)->isUint && num(1)->isFloat);
  EXPECT_EQ(num(1)->intVal, 16);
  // A negative value has no unsigned form, so -7 is an int but not a uint.
  EXPECT_TRUE(num(2)->isInt && !num(2)->isUint);
  EXPECT_EQ(num(2)->intVal, -7);
  EXPECT_TRUE(num(3)->isFloat && !num(3)->isInt);
  EXPECT_DOUBLE_EQ(num(3)->floatVal, 1.5);
  // The value decides, not the spelling: 1e2 is written as a float but equals 100, so it is an int
  // as well.
  EXPECT_TRUE(num(4)->isInt && num(4)->isFloat);
  EXPECT_EQ(num(4)->intVal, 100);
  // A character constant is an integer holding the character's code, 97 for 'a'.
  EXPECT_TRUE(num(5)->isChar && num(5)->isInt);
  EXPECT_EQ(num(5)->intVal, 'a');
  // 2i has a non-zero imaginary part, so it cannot be a float; 1+0i below has a zero one, so it
  // also counts as the int 1.
  EXPECT_TRUE(num(6)->isComplex && !num(6)->isFloat);
  EXPECT_DOUBLE_EQ(num(6)->imagVal, 2);
  EXPECT_TRUE(num(7)->isComplex && num(7)->isInt);
  EXPECT_EQ(num(7)->intVal, 1);
  // This is 2^64 - 1, the largest uint64 and beyond the int64 maximum of 9223372036854775807.
  EXPECT_TRUE(num(8)->isUint && !num(8)->isInt);
  // The suffix is needed because a decimal literal without one takes a signed type, and none of
  // the standard ones is sure to hold this value.
  EXPECT_EQ(num(8)->uintVal, 18446744073709551615ull);
}

TEST(Parse, StringsUnquote) {
  auto r = parse("t", R"({{f "a\tb\x41\u00e9\101" `r\n` "\""}})");
  ASSERT_TRUE(r.ok()) << r.error().message();
  const auto* action = nodeAs<ActionNode>(r->back().second->root->nodes[0].get());
  const auto& args = action->pipe->cmds[0]->args;
  // The final "A" is a separate literal because a C++ hex escape takes in all the hex digits that
  // follow it: "\xa9A" would be read as one escape that is too large.
  EXPECT_EQ(nodeAs<StringNode>(args[1].get())->text,
            "a\tbA\xc3\xa9"
            "A");
  // Backquotes switch escapes off, so the value is a backslash followed by the letter n, not a
  // line break.
  EXPECT_EQ(nodeAs<StringNode>(args[2].get())->text, "r\\n");
  EXPECT_EQ(nodeAs<StringNode>(args[3].get())->text, "\"");
}

TEST(Parse, ErrorContextOfNodes) {
  auto r = parse("page", "line one\n  {{.Foo.Bar}} and {{printf \"%d and more and more\" 1}}");
  ASSERT_TRUE(r.ok());
  const auto& tree = *r->back().second;
  // The nodes alternate: text, action, text, action. Indexes 1 and 3 are therefore the two
  // actions.
  const auto* action = nodeAs<ActionNode>(tree.root->nodes[1].get());
  ASSERT_NE(action, nullptr);
  // The context is that of the node passed in, here the field chain and not the action around it,
  // so the printed form has no delimiters. Columns count from 0: on the second line the "{{" is at
  // 2, ".Foo" at 4 and ".Bar" at 8.
  auto [loc, ctx] = tree.errorContext(*action->pipe->cmds[0]->args[0]);
  // A field chain sits where its last field begins.
  EXPECT_EQ(loc, "page:2:8");
  EXPECT_EQ(ctx, ".Foo.Bar");
  const auto* longAction = nodeAs<ActionNode>(tree.root->nodes[3].get());
  auto [loc2, ctx2] = tree.errorContext(*longAction);
  // An action's position is that of its first item after the delimiter: the "{{" is at 19 and
  // printf at 21.
  EXPECT_EQ(loc2, "page:2:21");
  // The printed action is cut after 20 bytes, delimiter included, which falls inside the word
  // "more".
  EXPECT_EQ(ctx2, "{{printf \"%d and mor...");
}

}  // namespace
}  // namespace vorn::gotmpl
