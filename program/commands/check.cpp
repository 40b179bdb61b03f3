// `vorn check`: the site processed and its build plan printed; nothing is
// rendered or written.
#include <iostream>

#include "commands/commands.h"
#include "commands/runs.h"
#include "vornlib/site.h"

namespace vorn::commands {

void checkSite(cmdtree::Command*, const std::vector<std::string>&) {
  InitializeConfig();
  vornlib::Site site;
  site.Analyze(std::cout);
}

}  // namespace vorn::commands
