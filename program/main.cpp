// The vorn program entry: every CPU may run build workers; the command tree reads the
// process arguments.
#include "cmdtree/cmdtree.h"
#include "commands/commands.h"

int main(int argc, char** argv) {
  vorn::cmdtree::SetProcessArgs(argc, argv);
  vorn::commands::Execute();
  return 0;
}
