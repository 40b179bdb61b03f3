// `vorn list drafts` and `vorn list future`: the pages a build would publish
// that are drafts, or dated in the future.
#include <functional>
#include <iostream>

#include "commands/commands.h"
#include "commands/runs.h"
#include "confreg/confreg.h"
#include "utils/utils.h"
#include "value/value.h"
#include "vornlib/site.h"

namespace vorn::commands {

namespace {

void listPages(std::string_view setting, const std::function<bool(const vornlib::Page&)>& keep) {
  InitializeConfig();
  confreg::Set(setting, value::Value::boolean(true));
  vornlib::Site site;
  base::Status st = site.Process();
  if (!st.ok()) {
    // A list of what could be read would pass for the whole list.
    std::cout << "Error Processing Source Content " << st.error().message() << "\n";
    utils::Exit(-1);
  }
  for (const vornlib::PagePtr& p : site.Pages) {
    if (keep(*p)) std::cout << p->file().Dir() << p->file().LogicalName() << "\n";
  }
}

}  // namespace

void listDrafts(cmdtree::Command*, const std::vector<std::string>&) {
  listPages("BuildDrafts", [](const vornlib::Page& p) { return p.Draft; });
}

void listFuture(cmdtree::Command*, const std::vector<std::string>&) {
  listPages("BuildFuture", [](const vornlib::Page& p) { return p.IsFuture(); });
}

}  // namespace vorn::commands
