// Stand-ins for the HTML escaper's two entry points while it is not in the
// tree: HTML-mode templates then run their parsed trees unchanged.
#if !__has_include("template/escape.h")

#include "template/template.h"

namespace vorn::gotmpl {

base::Status escapeTemplate(EscapeSession&, std::string_view) { return base::OkStatus(); }
void addEscaperFuncs(FuncMap&) {}

}  // namespace vorn::gotmpl

#endif
