/*
 * Collects root-relative paths from double-quoted src and href attributes by plain text search,
 * with no HTML parsing. Single-quoted or unquoted attributes are not found. Each path is stored
 * once in a sorted set.
 */
#include "core/document_links.h"

namespace velko {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

} // namespace

std::set<std::string> localFilesNamedBy(std::string_view html)
{
    std::set<std::string> paths;
    for (const std::string_view attribute : {std::string_view("src=\""), std::string_view("href=\"")}) {
        for (std::size_t at = html.find(attribute); at != std::string_view::npos; at = html.find(attribute, at + 1)) {
            // "data-src=" or "xhref=" are other attributes.
            if (at == 0 || !isSpace(html[at - 1]))
                continue;
            const std::size_t start = at + attribute.size();
            const std::size_t end = html.find('"', start);
            // With no closing quote after this match, no later match can have one either, so the
            // search for this attribute ends.
            if (end == std::string_view::npos)
                break;
            std::string_view value = html.substr(start, end - start);
            // Example: ` src="/a.js?v=2#x"` gives "/a.js".
            value = value.substr(0, value.find_first_of("?#"));
            // "//host/x" names another origin; only a single leading slash is this one's.
            if (value.size() < 2 || value[0] != '/' || value[1] == '/')
                continue;
            paths.emplace(value);
        }
    }
    return paths;
}

} // namespace velko
