// The bash completion script of a command tree.
//
// The script is a fixed library of functions that walk the words typed so
// far, then one function per available command (leaves first) that loads
// the command's subcommands, flags and nouns into the walk's arrays, then the
// start function and its registration with `complete`.
#include <algorithm>

#include "cmdtree/cmdtree.h"
#include "cmdtree/internal.h"

namespace vorn::cmdtree {

namespace {

// The walking library. The walk starts at word 0 with the root's name as
// the only known command; each command word runs that command's function,
// which resets the arrays for it; at the cursor word __handle_reply offers
// what fits.
constexpr std::string_view kPreamble = R"BASH(#!/bin/bash

# Traces of the walk, when BASH_COMP_DEBUG_FILE names a file to append to.
__debug()
{
    if [[ -n ${BASH_COMP_DEBUG_FILE} ]]; then
        echo "$*" >> "${BASH_COMP_DEBUG_FILE}"
    fi
}

# Stand-in for _init_completion, which older bash-completion releases lack:
# sets up just the variables the walk reads.
__my_init_completion()
{
    COMPREPLY=()
    _get_comp_words_by_ref cur prev words cword
}

# Sets index to the position of word $1 among the remaining arguments, or -1.
__index_of_word()
{
    local needle="$1"
    shift
    local item
    index=0
    for item in "$@"; do
        if [[ "${item}" == "${needle}" ]]; then
            return
        fi
        index=$((index+1))
    done
    index=-1
}

# Succeeds when word $1 is among the remaining arguments.
__contains_word()
{
    local needle="$1"
    shift
    local item
    for item in "$@"; do
        if [[ "${item}" == "${needle}" ]]; then
            return 0
        fi
    done
    return 1
}

# Fills COMPREPLY for the word under the cursor.
__handle_reply()
{
    __debug "${FUNCNAME[0]}: cur is ${cur}"
    local candidates
    if [[ ${cur} == -* ]]; then
        if [[ $(type -t compopt) == "builtin" ]]; then
            compopt -o nospace
        fi
        if [[ ${#must_have_one_flag[@]} -ne 0 ]]; then
            candidates=("${must_have_one_flag[@]}")
        else
            candidates=("${flags[@]}" "${two_word_flags[@]}")
        fi
        COMPREPLY=( $(compgen -W "${candidates[*]}" -- "${cur}") )
        # a long option that takes a value is completed up to its "="
        if [[ $(type -t compopt) == "builtin" ]]; then
            if [[ ${COMPREPLY[0]} != *= ]]; then
                compopt +o nospace
            fi
        fi
        return 0
    fi

    # the value of an option that has its own completion
    local index
    __index_of_word "${prev}" "${flags_with_completion[@]}"
    if [[ ${index} -ge 0 ]]; then
        ${flags_completion[${index}]}
        return
    fi

    # a value glued to its option, with no completion of its own
    if [[ ${cur} != "${words[cword]}" ]]; then
        return
    fi

    if [[ ${#must_have_one_flag[@]} -ne 0 ]]; then
        candidates=("${must_have_one_flag[@]}")
    elif [[ ${#must_have_one_noun[@]} -ne 0 ]]; then
        candidates=("${must_have_one_noun[@]}")
    else
        candidates=("${commands[@]}")
    fi
    COMPREPLY=( $(compgen -W "${candidates[*]}" -- "${cur}") )

    if [[ ${#COMPREPLY[@]} -eq 0 ]]; then
        if declare -F __custom_func >/dev/null; then
            __custom_func
        fi
    fi
}

# Completes file names with one of the extensions in $1 (separated by "|").
__handle_filename_extension_flag()
{
    local extensions="$1"
    _filedir "@(${extensions})"
}

# Completes the names of the subdirectories of directory $1.
__handle_subdirs_in_dir_flag()
{
    local dir="$1"
    pushd "${dir}" >/dev/null 2>&1 || return
    _filedir -d
    popd >/dev/null 2>&1
}

# Steps over the option word at c, and over its value when it takes one.
__handle_flag()
{
    __debug "${FUNCNAME[0]}: c is ${c}, words[c] is ${words[c]}"
    local flagname=${words[c]}
    if [[ ${flagname} == *=* ]]; then
        flagname=${flagname%=*}
        flagname="${flagname}="
    fi

    if __contains_word "${flagname}" "${must_have_one_flag[@]}"; then
        must_have_one_flag=()
    fi

    if __contains_word "${words[c]}" "${two_word_flags[@]}"; then
        c=$((c+1))
        # the value itself is being completed: no subcommands then
        if [[ ${c} -eq ${cword} ]]; then
            commands=()
        fi
    fi

    c=$((c+1))
}

# Records the word at c as a noun and steps over it.
__handle_noun()
{
    __debug "${FUNCNAME[0]}: c is ${c}, words[c] is ${words[c]}"
    if __contains_word "${words[c]}" "${must_have_one_noun[@]}"; then
        must_have_one_noun=()
    fi
    nouns+=("${words[c]}")
    c=$((c+1))
}

# Enters the subcommand named by the word at c.
__handle_command()
{
    __debug "${FUNCNAME[0]}: c is ${c}, words[c] is ${words[c]}"
    local next_command
    if [[ -n ${last_command} ]]; then
        next_command="_${last_command}_${words[c]}"
    else
        next_command="_${words[c]}"
    fi
    c=$((c+1))
    __debug "${FUNCNAME[0]}: looking for ${next_command}"
    if declare -F "${next_command}" >/dev/null; then
        "${next_command}"
    fi
}

# The walk over the words before the cursor.
__handle_word()
{
    if [[ ${c} -ge ${cword} ]]; then
        __handle_reply
        return
    fi
    __debug "${FUNCNAME[0]}: c is ${c}, words[c] is ${words[c]}"
    if [[ ${words[c]} == -* ]]; then
        __handle_flag
    elif __contains_word "${words[c]}" "${commands[@]}"; then
        __handle_command
    else
        __handle_noun
    fi
    __handle_word
}

)BASH";

// Registers how the value of one option is completed. flags_with_completion and flags_completion
// are parallel arrays: __handle_reply finds the previous word in the first and runs the entry at
// the same index in the second. Each branch must therefore add exactly one entry to both; other
// annotation keys add nothing.
void writeFlagHandler(std::string& out, const std::string& word,
                      const std::map<std::string, std::vector<std::string>>& annotations) {
  for (const auto& [key, values] : annotations) {
    if (key == BashCompSubdirsInDir) {
      out += gofmt::Sprintf("    flags_with_completion+=(%q)\n", word);
      // A single value names the directory whose subdirectories are offered. With none or several,
      // directories are completed from the current one.
      std::string ext = values.size() == 1 ? "__handle_subdirs_in_dir_flag " + values.front()
                                           : std::string("_filedir -d");
      out += gofmt::Sprintf("    flags_completion+=(%q)\n", ext);
    } else if (key == BashCompFilenameExt) {
      out += gofmt::Sprintf("    flags_with_completion+=(%q)\n", word);
      std::string ext;
      // No extensions means that files of every kind are offered.
      if (values.empty()) {
        ext = "_filedir";
      } else {
        // The values "json" and "yaml" give "__handle_filename_extension_flag json|yaml", which
        // the script's function turns into the pattern @(json|yaml) for _filedir.
        ext = "__handle_filename_extension_flag ";
        for (size_t i = 0; i < values.size(); ++i) {
          if (i > 0) ext += "|";
          ext += values[i];
        }
      }
      out += gofmt::Sprintf("    flags_completion+=(%q)\n", ext);
    }
  }
}

// A flag without a Value is not taken as boolean, so it is written as one that expects a value.
bool isBool(const optset::Flag& flag) { return flag.Value && flag.Value->Type() == "bool"; }

// A short option that takes a value goes to two_word_flags, so that __handle_flag also steps over
// the word after it. Without that, the value in "-o name" would be read as a subcommand or noun. A
// boolean one goes to flags and takes up one word.
void writeShortFlag(std::string& out, const optset::Flag& flag) {
  std::string format = "    ";
  if (!isBool(flag)) format += "two_word_";
  format += "flags+=(\"-%s\")\n";
  out += gofmt::Sprintf(format, flag.Shorthand);
  writeFlagHandler(out, "-" + flag.Shorthand, flag.Annotations);
}

// A long option with a value is listed with a trailing "=", as in "--out=". __handle_reply then
// holds back the space after it, so the value can be typed straight on.
void writeFlag(std::string& out, const optset::Flag& flag) {
  std::string format = "    flags+=(\"--%s";
  if (!isBool(flag)) format += "=";
  format += "\")\n";
  out += gofmt::Sprintf(format, flag.Name);
  // Registered without the "=", because _init_completion -s splits "--out=x" at the sign and
  // leaves "--out" in prev, the word that __handle_reply looks up.
  writeFlagHandler(out, "--" + flag.Name, flag.Annotations);
}

void writeFlags(std::string& out, Command* cmd) {
  // The generated function runs in the middle of the walk, when the arrays still hold the parent
  // command's entries, so they have to be emptied before this command's own are added.
  out +=
      "    flags=()\n    two_word_flags=()\n    flags_with_completion=()\n    "
      "flags_completion=()\n\n";
  auto one = [&](const optset::FlagPtr& flag) {
    writeFlag(out, *flag);
    if (!flag->Shorthand.empty()) writeShortFlag(out, *flag);
  };
  // Inherited flags are written out again for each command, since the reset above has dropped
  // whatever the parent loaded.
  cmd->NonInheritedFlags()->VisitAll(one);
  cmd->InheritedFlags()->VisitAll(one);
  out += "\n";
}

void writeCommands(std::string& out, Command* cmd) {
  out += "    commands=()\n";
  for (Command* child : cmd->Commands()) {
    // Must stay the same test as in gen. A child listed here without a function of its own would
    // be accepted as a command word, but __handle_command would find nothing to run and the
    // parent's arrays would stay in force.
    if (!child->IsAvailableCommand() || child == cmd->HelpCommand()) continue;
    out += gofmt::Sprintf("    commands+=(%q)\n", child->Name());
  }
  out += "\n";
}

// While must_have_one_flag has entries, __handle_reply offers them instead of the ordinary flags,
// and also instead of nouns and subcommands. Inherited flags aren't visited here, so a required
// mark isn't repeated for a command that merely inherits the flag.
void writeRequiredFlag(std::string& out, Command* cmd) {
  out += "    must_have_one_flag=()\n";
  cmd->NonInheritedFlags()->VisitAll([&](const optset::FlagPtr& flag) {
    // Only the presence of the key counts; its value is not read.
    if (flag->Annotations.count(BashCompOneRequiredFlag) == 0) return;
    std::string format = "    must_have_one_flag+=(\"--%s";
    // The spelling has to match the one from writeFlag: __handle_flag looks up "--out=x" as
    // "--out=" in this list.
    if (!isBool(*flag)) format += "=";
    format += "\")\n";
    out += gofmt::Sprintf(format, flag->Name);
    // The short form is an alternative to the long one. __handle_flag empties the whole list as
    // soon as one entry has been typed, so either form satisfies it.
    if (!flag->Shorthand.empty()) {
      out += gofmt::Sprintf("    must_have_one_flag+=(\"-%s\")\n", flag->Shorthand);
    }
  });
}

// Works like the required flags, one step later: __handle_reply offers these nouns before
// subcommands, and __handle_noun empties the list once one of them has been typed.
void writeRequiredNoun(std::string& out, Command* cmd) {
  out += "    must_have_one_noun=()\n";
  // Sorts the command's own list, not a copy, so ValidArgs keeps this order after the script has
  // been generated.
  std::sort(cmd->ValidArgs.begin(), cmd->ValidArgs.end());
  for (const auto& noun : cmd->ValidArgs) {
    out += gofmt::Sprintf("    must_have_one_noun+=(%q)\n", noun);
  }
}

// Writes one shell function per command, children before their parent. Children that are
// unavailable, and the help command, are skipped together with everything below them.
void gen(std::string& out, Command* cmd) {
  for (Command* child : cmd->Commands()) {
    if (!child->IsAvailableCommand() || child == cmd->HelpCommand()) continue;
    gen(out, child);
  }
  // The function name is how the walk finds a command. A path of "app remote add" gives
  // _app_remote_add, and __handle_command builds the same name from last_command, "app_remote",
  // and the typed word "add".
  std::string commandName = replaceAll(cmd->CommandPath(), ' ', '_');
  out += gofmt::Sprintf("_%s()\n{\n", commandName);
  // Stored without the leading underscore, which __handle_command puts in front when it forms the
  // next name.
  out += gofmt::Sprintf("    last_command=%q\n", commandName);
  writeCommands(out, cmd);
  writeFlags(out, cmd);
  writeRequiredFlag(out, cmd);
  writeRequiredNoun(out, cmd);
  out += "}\n\n";
}

// Writes the entry point that bash calls on completion. It declares the walk's arrays as local;
// bash lets called functions see and change their caller's locals, so all the functions share them
// and nothing is left in the user's shell.
void postscript(std::string& out, const std::string& name) {
  out += gofmt::Sprintf("__start_%s()\n", name);
  // The walk begins with c at 0 and the command's name as the only known command, so the first
  // word typed leads to that command's function. last_command is still empty then, which makes
  // __handle_command look for "_" plus the word.
  out += gofmt::Sprintf(
      "{\n    local cur prev words cword\n    if declare -F _init_completion >/dev/null 2>&1; "
      "then\n        _init_completion -s || return\n    else\n        __my_init_completion || "
      "return\n    fi\n\n    local c=0\n    local flags=()\n    local two_word_flags=()\n    "
      "local flags_with_completion=()\n    local flags_completion=()\n    local "
      "commands=(\"%s\")\n    local must_have_one_flag=()\n    local must_have_one_noun=()\n    "
      "local last_command\n    local nouns=()\n\n    __handle_word\n}\n\n",
      name);
  // Where compopt is a builtin, __handle_reply can switch the trailing space on and off for each
  // reply. Elsewhere that is impossible, so the space is turned off for the whole registration.
  out += gofmt::Sprintf(
      "if [[ $(type -t compopt) = \"builtin\" ]]; then\n    complete -F __start_%s %s\nelse\n    "
      "complete -o nospace -F __start_%s %s\nfi\n\n",
      name, name, name, name);
  out += "# ex: ts=4 sw=4 et filetype=sh\n";
}

}  // namespace

// Appends to out without clearing it.
void Command::GenBashCompletion(std::string& out) {
  // Added as it is, not as a format: the shell code contains "%" signs, such as in ${flagname%=*},
  // that Sprintf would take for verbs.
  out += kPreamble;
  // The place for a command's own shell code. If it defines __custom_func, __handle_reply calls
  // that when no flag, noun or subcommand list gave a match for a plain word.
  if (!BashCompletionFunction.empty()) out += gofmt::Sprintf("%s\n", BashCompletionFunction);
  gen(out, this);
  postscript(out, Name());
}

base::Status Command::GenBashCompletionFile(const std::string& filename) {
  // The script is built completely in memory first, so the file is written in one call.
  std::string script;
  GenBashCompletion(script);
  return writeFile(filename, script, {});
}

// Records the mark as an annotation on the flag; it takes effect when writeRequiredFlag finds the
// key during generation.
base::Status MarkFlagRequired(optset::FlagSet* flags, std::string_view name) {
  return flags->SetAnnotation(name, BashCompOneRequiredFlag, {"true"});
}

base::Status MarkFlagFilename(optset::FlagSet* flags, std::string_view name,
                              std::vector<std::string> extensions) {
  // The extensions become the annotation's values, which writeFlagHandler joins with "|". They are
  // written without a dot or wildcard of their own, as _filedir adds those.
  return flags->SetAnnotation(name, BashCompFilenameExt, std::move(extensions));
}

base::Status Command::MarkFlagRequired(std::string_view name) {
  // The namespace has to be spelled out: inside the class the plain name finds the member
  // function, which hides the free one.
  return cmdtree::MarkFlagRequired(Flags(), name);
}

base::Status Command::MarkPersistentFlagRequired(std::string_view name) {
  // Looks the flag up in the persistent set, where the method above uses Flags().
  return cmdtree::MarkFlagRequired(PersistentFlags(), name);
}

base::Status Command::MarkFlagFilename(std::string_view name, std::vector<std::string> extensions) {
  return cmdtree::MarkFlagFilename(Flags(), name, std::move(extensions));
}

base::Status Command::MarkPersistentFlagFilename(std::string_view name,
                                                 std::vector<std::string> extensions) {
  // writeFlags calls the handler for inherited flags as well as for a command's own, so file name
  // completion, unlike the required mark, is also written for flags a command inherits.
  return cmdtree::MarkFlagFilename(PersistentFlags(), name, std::move(extensions));
}

}  // namespace vorn::cmdtree
