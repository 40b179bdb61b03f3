// The `server` command: its texts, its flags and its run operation.
#include "commands/commands.h"

namespace vorn::commands {

cmdtree::Command serverCmd;

int32_t serverPort = 1313;
std::string serverInterface = "127.0.0.1";
bool serverWatch = true, serverAppend = true, disableLiveReload = false, renderToDisk = false;

void server(cmdtree::Command* cmd, const std::vector<std::string>& args) {
  notAvailable(cmd, args);
}

void initServer() {
  serverCmd.Use = "server";
  serverCmd.Aliases = {"serve"};
  serverCmd.Short = "A high performance webserver";
  serverCmd.Long =
      "Vorn provides its own webserver which builds and serves the site.\n"
      "While vorn server is high performance, it is a webserver with limited options.\n"
      "It is meant for development; in production a more full featured web server\n"
      "is the usual choice.\n"
      "\n"
      "'vorn server' will avoid writing the rendered and served content to disk,\n"
      "preferring to store it in memory.\n"
      "\n"
      "By default vorn will also watch your files for any changes you make and\n"
      "automatically rebuild the site. It will then live reload any open browser pages\n"
      "and push the latest content to them. As most Vorn sites are built in a fraction\n"
      "of a second, you will be able to save and see your changes nearly instantly.";

  optset::FlagSet* f = serverCmd.Flags();
  f->IntVarP(&serverPort, "port", "p", 1313, "port on which the server will listen");
  f->StringVar(&serverInterface, "bind", "127.0.0.1", "interface to which the server will bind");
  f->BoolVarP(&serverWatch, "watch", "w", true,
              "watch filesystem for changes and recreate as needed");
  f->BoolVar(&serverAppend, "appendPort", true, "append port to baseurl");
  f->BoolVar(&disableLiveReload, "disableLiveReload", false,
             "watch without enabling live browser reload on rebuild");
  f->BoolVar(&renderToDisk, "renderToDisk", false,
             "render to Destination path (default is render to memory & serve from there)");
  f->BoolVar(&NoTimes, "noTimes", false, "Don't sync modification time of files");
  f->String("memstats", "", "log memory usage to this file");
  f->Int("meminterval", 100, "interval to poll memory usage (requires --memstats)");
  serverCmd.Run = server;
}

}  // namespace vorn::commands
