#pragma once

#include <QWebEnginePage>

#include <chrono>
#include <cstddef>
#include <deque>

namespace velko {

// What follows the end of the page's engine process. An end while the shell
// runs on (a crash, the out-of-memory killer, a signal) leaves the window on
// a dead page: the page is loaded again, unless it ended `endsToStop` times
// within `within`, when loading it again would only go round in a loop. An
// end while the shell is leaving (quitting, or asked to) asks for nothing
// and is not counted. The status does not decide: an end the engine could not
// examine (its process launcher gone with a hang-up to the whole process
// group) is reported as a normal one, and leaves a dead page all the same.
class PageRestartRule final {
public:
    using Clock = std::chrono::steady_clock;
    enum class Step { Nothing, Reload, Stop };

    PageRestartRule(std::size_t endsToStop, Clock::duration within);

    Step ended(QWebEnginePage::RenderProcessTerminationStatus status, bool leaving, Clock::time_point at);

private:
    std::size_t m_endsToStop;
    Clock::duration m_within;
    std::deque<Clock::time_point> m_ends; // the counted ends still within reach, oldest first
};

inline constexpr std::size_t kPageEndsToStop = 3;
inline constexpr std::chrono::seconds kPageEndsWithin{60};

} // namespace velko
