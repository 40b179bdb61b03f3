// create: new content files from archetypes.
//
// An archetype is a content file in the site's archetype directory or the
// theme's, chosen by the content kind (normally the section of the new path);
// without one a built-in archetype (title and draft) serves. The new file gets
// the archetype's front matter with its date and title filled, in the
// configured front-matter format, and the archetype's body. An existing file
// is never replaced. When an editor is configured, it is started on the new
// file with the file's path as its only argument (no shell is involved).
#pragma once

#include <string>

#include "base/result.h"

namespace vorn::create {

// Creates <contentDir>/<name> for the kind; name is relative to the content
// directory, as the user gave it.
base::Status NewContent(const std::string& kind, const std::string& name);

// The first existing archetype for the kind (site directory first, then the
// theme's), or "" when there is none.
std::string FindArchetype(const std::string& kind);

// Runs the editor program on the file and waits for it; a failure to start
// or a non-zero exit is an error.
base::Status runEditor(const std::string& editor, const std::string& path);

}  // namespace vorn::create
