// The watch and rebuild loop. Not built yet: watching reports that it is not available.
#include "commands/commands.h"

namespace vorn::commands {

base::Status NewWatcher(int32_t) {
  return base::Error("watching for changes is not available in this version");
}

}  // namespace vorn::commands
