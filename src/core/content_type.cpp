/*
 * Picks a MIME type from a path's last extension, lowercased and compared against a fixed table. A
 * path with no extension, or with an extension missing from the table, gets
 * application/octet-stream.
 */
#include "core/content_type.h"

#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace velko {

std::string_view contentTypeForPath(std::string_view path)
{
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kTypes{{
        {".html", "text/html"},
        {".htm", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".wasm", "application/wasm"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".json", "application/json"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".onnx", "application/octet-stream"},
    }};
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    // A dot only starts an extension when it comes after the last slash, so "/v1.2/readme" gets
    // octet-stream.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return "application/octet-stream";
    // Example: "/assets/app.min.JS" gives ".JS", lowercased to ".js", which maps to
    // text/javascript.
    std::string ext(path.substr(dot));
    for (auto& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& [suffix, type] : kTypes) {
        if (ext == suffix)
            return type;
    }
    return "application/octet-stream";
}

} // namespace velko
