/*
 * Adds the shell's disabled engine features to whichever flag list the engine will read. When the
 * environment text is present, that text is edited and the process arguments are left alone.
 * Otherwise the arguments after --webEngineArgs are edited, and the marker is appended if it is
 * missing. disableFeatures merges the names into the last --disable-features flag, or adds one, so
 * names already listed are kept.
 */
#include "core/engine_args.h"

#include <sstream>

namespace velko {

namespace {

const std::string kWebEngineArgs = "--webEngineArgs";
const std::string kDisableFeatures = "--disable-features=";
const char* const kDisabledFeatures[] = {"AudioServiceOutOfProcess"};

// Adds each of the shell's disabled features to the last --disable-features
// from `from` on, or appends one.
void disableFeatures(std::vector<std::string>& flags, size_t from)
{
    std::string* existing = nullptr;
    for (size_t i = from; i < flags.size(); ++i) {
        // A prefix test; the loop keeps the last match because the engine only uses the last flag.
        if (flags[i].rfind(kDisableFeatures, 0) == 0)
            existing = &flags[i];
    }
    std::string list = existing ? existing->substr(kDisableFeatures.size()) : std::string();
    for (const char* feature : kDisabledFeatures) {
        std::stringstream names(list);
        std::string name;
        bool present = false;
        // Example: with the list "Foo", the name is not found and the list becomes
        // "Foo,AudioServiceOutOfProcess"; with the name already listed, nothing is added.
        while (std::getline(names, name, ','))
            present = present || name == feature;
        if (!present)
            list += (list.empty() ? "" : ",") + std::string(feature);
    }
    if (existing)
        *existing = kDisableFeatures + list;
    else
        flags.push_back(kDisableFeatures + list);
}

} // namespace

EngineCommandLine withShellEngineFlags(std::vector<std::string> args, std::optional<std::string> envFlags)
{
    if (envFlags) {
        std::vector<std::string> flags;
        std::stringstream words(*envFlags);
        // The environment text is split on whitespace and rejoined with single spaces after
        // editing.
        for (std::string word; words >> word;)
            flags.push_back(word);
        disableFeatures(flags, 0);
        std::string joined;
        for (const auto& f : flags)
            joined += (joined.empty() ? "" : " ") + f;
        return {std::move(args), joined};
    }
    size_t marker = 0;
    // Only flags after the first marker are searched; the arguments before it are not engine
    // flags.
    while (marker < args.size() && args[marker] != kWebEngineArgs)
        ++marker;
    if (marker == args.size())
        args.push_back(kWebEngineArgs);
    disableFeatures(args, marker + 1);
    return {std::move(args), std::nullopt};
}

} // namespace velko
