#pragma once

#include <string_view>

namespace velko {

// MIME type the shell answers for an embedded file, chosen by its extension.
// Unknown kinds are served as opaque bytes so the engine never sniffs them
// into something executable.
std::string_view contentTypeForPath(std::string_view path);

} // namespace velko
