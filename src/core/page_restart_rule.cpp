/*
 * Counts engine process ends in a sliding time window and picks the next step from that count.
 */
#include "core/page_restart_rule.h"

namespace velko {

PageRestartRule::PageRestartRule(std::size_t endsToStop, Clock::duration within)
    : m_endsToStop(endsToStop), m_within(within)
{
}

PageRestartRule::Step PageRestartRule::ended(QWebEnginePage::RenderProcessTerminationStatus /*status*/, bool leaving,
                                             Clock::time_point at)
{
    if (leaving)
        return Step::Nothing;
    // Ends 60 s or older drop out: with a stop at three, ends at 0 s and 20 s, then one at 65 s
    // leaves two, a Reload.
    while (!m_ends.empty() && at - m_ends.front() >= m_within)
        m_ends.pop_front();
    m_ends.push_back(at);
    return m_ends.size() >= m_endsToStop ? Step::Stop : Step::Reload;
}

} // namespace velko
