// A small command tree for the tests, shaped like a site generator's:
//
//   vorn            persistent --buildDrafts/-D, --config, --source, --theme/-t;
//                   local --watch/-w
//     server        alias serve; --port/-p
//     version       RunE (fails when asked)
//     new [path]
//       site [path] PreRun/PostRun hooks
//     gen           no Run
//       man
//     old           deprecated
//     secret        hidden
//     topic         no Run, no children: a help topic
#pragma once

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "cmdtree/cmdtree.h"

namespace vorn::cmdtree::testing {

// Swaps the standard streams for buffers while alive.
class CaptureStd {
 public:
  // The buffers must be declared before the saved pointers: members are initialised in declaration
  // order, and each rdbuf call here already needs its buffer to exist.
  CaptureStd() : oldOut_(std::cout.rdbuf(out_.rdbuf())), oldErr_(std::cerr.rdbuf(err_.rdbuf())) {}
  // Puts the old stream buffers back before out_ and err_ are destroyed, so the standard streams
  // never point at dead buffers.
  ~CaptureStd() {
    std::cout.rdbuf(oldOut_);
    std::cerr.rdbuf(oldErr_);
  }
  std::string out() const { return out_.str(); }
  std::string err() const { return err_.str(); }

 private:
  std::ostringstream out_;
  std::ostringstream err_;
  std::streambuf* oldOut_;
  std::streambuf* oldErr_;
};

// Builds the whole tree in place. The commands are linked by address, the flags are bound to the
// fields below and the callbacks capture `this`, so a Tree must stay where it was constructed; a
// copy would still refer to the first object.
struct Tree {
  Command root, server, version, newCmd, site, gen, man, old, secret, topic;

  // Flag variables.
  bool drafts = false;
  bool watch = false;
  std::string config, source, theme;
  int32_t port = 0;

  // What ran: "<command path>" and its positional words.
  std::vector<std::string> events;
  // Holds only the last command path, and run() does not clear it. After a second run that reaches
  // no body, it still shows the earlier command.
  std::string ran;
  std::vector<std::string> ranArgs;
  bool versionFails = false;

  Tree() {
    // Shared body of the runnable commands except version. It appends to events but overwrites ran
    // and ranArgs, so order can be checked across several runs.
    auto record = [this](Command* c, const std::vector<std::string>& args) {
      ran = c->CommandPath();
      ranArgs = args;
      events.push_back("run " + ran);
    };
    root.Use = "vorn";
    root.Short = "vorn builds your site";
    root.Long = "vorn is the main command, used to build your site.";
    root.Run = record;
    root.PersistentFlags()->BoolVarP(&drafts, "buildDrafts", "D", false,
                                     "include content marked as draft");
    root.PersistentFlags()->StringVar(&config, "config", "", "config file");
    root.PersistentFlags()->StringVar(&source, "source", "", "filesystem path to read files from");
    root.PersistentFlags()->StringVarP(&theme, "theme", "t", "", "theme to use");
    root.Flags()->BoolVarP(&watch, "watch", "w", false, "watch filesystem for changes");

    server.Use = "server";
    server.Aliases = {"serve"};
    server.Short = "A high performance webserver";
    server.Long = "Vorn serves your site.";
    server.Run = record;
    server.Flags()->IntVarP(&port, "port", "p", 1313, "port on which the server will listen");

    version.Use = "version";
    version.Short = "Print the version number";
    // Sets ran before it decides whether to fail, so a test can tell an error from the body apart
    // from a command that was never reached. It leaves events and ranArgs alone.
    version.RunE = [this](Command* c, const std::vector<std::string>&) -> base::Status {
      ran = c->CommandPath();
      if (versionFails) return base::Error("version broke");
      return base::OkStatus();
    };

    newCmd.Use = "new [path]";
    newCmd.Short = "Create new content for your site";
    newCmd.Run = record;

    site.Use = "site [path]";
    site.Short = "Create a new site (skeleton)";
    site.Long = "Create a new site in the provided directory.";
    site.Run = record;

    gen.Use = "gen";
    gen.Short = "A collection of several useful generators.";

    man.Use = "man";
    man.Short = "Generate man pages for the Vorn CLI";
    man.Run = record;

    old.Use = "old";
    old.Short = "The old way";
    old.Deprecated = "use new instead";
    old.Run = record;

    secret.Use = "secret";
    secret.Short = "Not for listings";
    secret.Hidden = true;
    secret.Run = record;

    topic.Use = "topic";
    topic.Short = "A help topic";
    topic.Long = "About topics.";

    // Links the children by pointer; site and man hang below new and gen, not below the root.
    root.AddCommand({&server, &version, &newCmd, &gen, &old, &secret, &topic});
    newCmd.AddCommand(&site);
    gen.AddCommand(&man);
  }

  struct Outcome {
    Command* command = nullptr;
    base::Status status;
    std::string out;
    std::string err;
  };

  // Runs the tree from the root with the given words. Flag variables and records are not reset
  // here, so use a new Tree where leftovers would matter.
  Outcome run(std::vector<std::string> args) {
    root.SetArgs(std::move(args));
    CaptureStd capture;
    auto [cmd, st] = root.ExecuteC();
    // The captured texts are copied into the result before `capture` goes out of scope and
    // restores the streams.
    return Outcome{cmd, st, capture.out(), capture.err()};
  }
};

}  // namespace vorn::cmdtree::testing
