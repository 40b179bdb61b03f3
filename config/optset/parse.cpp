// The option parser: words to flag values and positional arguments.
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "optset/internal.h"
#include "optset/optset.h"

namespace vorn::optset {
namespace {

// The shorthand notice is due when the flag was given by its letter: the
// argument text is then a cluster (no leading dash) holding the letter before
// any "=".
bool containsShorthand(std::string_view arg, std::string_view shorthand) {
  if (!arg.empty() && arg[0] == '-') return false;
  arg = arg.substr(0, arg.find('='));
  return arg.find(shorthand) != std::string_view::npos;
}

}  // namespace

// Runs parseArgs and applies the error policy. Only the positional list is cleared first: values,
// Changed, actual and the dash position carry over from an earlier call. A help request is also a
// failure here, so under ErrorExit it ends with status 2 too.
base::Status FlagSet::Parse(const std::vector<std::string>& arguments) {
  parsed = true;
  args.clear();
  base::Status status = parseArgs(arguments);
  if (status.ok()) return status;
  switch (errorHandling) {
    case ErrorExit:
      // std::exit does not destroy objects on the stack, so a buffered stream held there could
      // lose the message failf has just written.
      out().flush();
      std::exit(2);
    case ErrorAbort:
      // An abort the caller asked for: the program ends here, as an uncaught failure would.
      out().flush();
      std::fprintf(stderr, "panic: %s\n", status.error().message().c_str());
      std::abort();
    case ErrorReturn:
      break;
  }
  return status;
}

// Prints the error line before the usage text and returns the same message. Help requests call
// usage() directly instead, which is why they show no error line.
base::Error FlagSet::failf(std::string message) const {
  out() << message << "\n";
  usage();
  return base::Error(std::move(message));
}

// next is the index of the first unread word. It goes by reference to the flag parsers, so a flag
// that takes its value from the following word moves the loop past it. The first failure returns
// at once, and flags set before it keep their values.
base::Status FlagSet::parseArgs(const std::vector<std::string>& words) {
  size_t next = 0;
  while (next < words.size()) {
    const std::string& s = words[next++];
    // The length test also guards the read of s[1] below.
    if (s.empty() || s[0] != '-' || s.size() == 1) {
      args.push_back(s);
      if (!interspersed) {
        // The rest is copied as it stands, even a later "--", so argsLenAtDash is not touched on
        // this path.
        args.insert(args.end(), words.begin() + static_cast<std::ptrdiff_t>(next), words.end());
        return base::OkStatus();
      }
      continue;
    }
    if (s[1] == '-') {
      if (s.size() == 2) {
        // "--": everything after it is positional.
        argsLenAtDash = static_cast<int32_t>(args.size());
        // next is already past the "--", so the dashes are not stored: "a -- -b" gives args {a,
        // -b} and a dash position of 1.
        args.insert(args.end(), words.begin() + static_cast<std::ptrdiff_t>(next), words.end());
        return base::OkStatus();
      }
      VORN_RETURN_IF_ERROR(parseLongArg(s, words, next));
    } else {
      VORN_RETURN_IF_ERROR(parseShortArg(s, words, next));
    }
  }
  return base::OkStatus();
}

base::Status FlagSet::parseLongArg(const std::string& s, const std::vector<std::string>& words,
                                   size_t& next) {
  std::string_view nameText = std::string_view(s).substr(2);
  if (nameText.empty() || nameText[0] == '-' || nameText[0] == '=') {
    return failf("bad flag syntax: " + s);
  }
  // Only the first "=" splits, so "--name=a=b" has the value "a=b". Without one, eq is npos and
  // substr takes the whole text.
  size_t eq = nameText.find('=');
  std::string_view flagName = nameText.substr(0, eq);
  FlagPtr flag = lookup(normalizeFlagName(flagName));
  if (!flag) {
    // Reached only if no help flag is defined. It compares the name as typed, before normalising.
    if (flagName == "help") {
      usage();
      return ErrHelp;
    }
    return failf("unknown flag: --" + std::string(flagName));
  }
  std::string_view value;
  if (eq != std::string_view::npos) {
    value = nameText.substr(eq + 1);
  } else if (!flag->NoOptDefVal.empty()) {
    // Such a flag leaves the next word alone: "--verbose false" sets true and keeps "false" as
    // positional.
    value = flag->NoOptDefVal;
  } else if (next < words.size()) {
    value = words[next++];
  } else {
    return failf("flag needs an argument: " + s);
  }
  return setFlag(flag, value, s);
}

base::Status FlagSet::parseShortArg(const std::string& s, const std::vector<std::string>& words,
                                    size_t& next) {
  std::string_view cluster = std::string_view(s).substr(1);
  // Each call handles one letter and returns what is left. For "-vx 7" the first call returns "x",
  // the second takes "7" and returns nothing, which ends the loop.
  while (!cluster.empty()) {
    VORN_ASSIGN_OR_RETURN(cluster, parseSingleShortArg(cluster, words, next));
  }
  return base::OkStatus();
}

base::Result<std::string_view> FlagSet::parseSingleShortArg(std::string_view cluster,
                                                            const std::vector<std::string>& words,
                                                            size_t& next) {
  auto c = static_cast<unsigned char>(cluster[0]);
  auto it = shorthands.find(c);
  if (it == shorthands.end()) {
    if (c == 'h') {
      usage();
      return ErrHelp;
    }
    return failf("unknown shorthand flag: " + gofmt::QuoteRune(c) + " in -" + std::string(cluster));
  }
  const FlagPtr& flag = it->second;
  std::string_view value;
  std::string_view rest;
  // Needs at least one byte after "=". A bare "n=" falls through, so a letter that takes a value
  // gets "=" itself, while "v=" leaves "=" to be looked up as the next letter.
  if (cluster.size() > 2 && cluster[1] == '=') {
    value = cluster.substr(2);
  } else if (!flag->NoOptDefVal.empty()) {
    value = flag->NoOptDefVal;
    rest = cluster.substr(1);
  } else if (cluster.size() > 1) {
    value = cluster.substr(1);
  } else if (next < words.size()) {
    value = words[next++];
  } else {
    return failf("flag needs an argument: " + gofmt::QuoteRune(c) + " in -" + std::string(cluster));
  }
  VORN_RETURN_IF_ERROR(setFlag(flag, value, cluster));
  return rest;
}

// Stores the value first and records the flag as given only if that worked. argText is the whole
// word for a long flag and the cluster for a letter; it serves the error text and the shorthand
// check.
base::Status FlagSet::setFlag(const FlagPtr& flag, std::string_view value,
                              std::string_view argText) {
  if (!flag->Value) return failf("flag --" + flag->Name + " has no value to set");
  if (base::Status st = flag->Value->Set(value); !st.ok()) {
    return failf("invalid argument " + gofmt::Quote(value) + " for " + std::string(argText) + ": " +
                 st.error().message());
  }
  actual[normalizeFlagName(flag->Name)] = flag;
  flag->Changed = true;
  if (!flag->Deprecated.empty()) {
    std::cerr << "Flag --" << flag->Name << " has been deprecated, " << flag->Deprecated << "\n";
  }
  if (!flag->ShorthandDeprecated.empty() && containsShorthand(argText, flag->Shorthand)) {
    std::cerr << "Flag shorthand -" << flag->Shorthand << " has been deprecated, "
              << flag->ShorthandDeprecated << "\n";
  }
  return base::OkStatus();
}

}  // namespace vorn::optset
