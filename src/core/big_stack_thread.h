#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace velko {

inline constexpr std::size_t kContextStackBytes = 8'388'608; // 8 MiB

// Runs `work` on a new thread with a stack of `stackBytes` and waits for it.
// Returns false when the thread cannot be created. An exception thrown by
// `work` is caught on its thread and its text returned in `fault`.
bool runOnThreadWithStack(std::size_t stackBytes, const std::function<void()>& work, std::string& fault, bool& faulted);

} // namespace velko
