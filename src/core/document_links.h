#pragma once

#include <set>
#include <string>
#include <string_view>

namespace velko {

// The paths of this origin's own files that an HTML document names in a src or
// href attribute ("/assets/index-x.js"): what the engine fetches before the
// page's first screen can draw. Links to other origins and relative links are
// left out, and a path ends at "?" or "#".
std::set<std::string> localFilesNamedBy(std::string_view html);

} // namespace velko
