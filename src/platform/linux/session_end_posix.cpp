#include "platform/session_end.h"

#include <QObject>
#include <QSocketNotifier>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>

#include <sys/socket.h>
#include <unistd.h>

namespace velko::platform {

namespace {

// The signal handler may only write a byte; the main thread reads it through
// a socket notifier and does the rest.
std::array<int, 2> g_endSockets{-1, -1};
// Set by the handler itself (a lock-free atomic is safe there).
std::atomic<bool> g_endRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// The session or a service manager (TERM), Ctrl+C in the terminal (INT), the
// terminal closed (HUP): each is a request to quit, answered the same way.
constexpr std::array kEndSignals{SIGTERM, SIGINT, SIGHUP};

void onEndSignal(int /*signal*/)
{
    const int savedErrno = errno;
    g_endRequested.store(true);
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_endSockets[0], &byte, 1);
    errno = savedErrno;
}

} // namespace

bool endRequested()
{
    return g_endRequested.load();
}

void watchEndRequests(QObject* context, std::function<void()> onEnd)
{
    if (g_endSockets[0] != -1)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_endSockets.data()) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_endSockets[1], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [onEnd = std::move(onEnd)] {
        std::array<char, 16> drained{};
        while (::read(g_endSockets[1], drained.data(), drained.size()) > 0) { }
        onEnd();
    });
    struct sigaction action = {};
    action.sa_handler = onEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kEndSignals) {
        struct sigaction before = {};
        // Whoever started the program chose to ignore it (nohup ignores the
        // terminal's hang-up; a shell's background job, its Ctrl+C): it must
        // not end the program now either.
        if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signal, &action, nullptr);
    }
}

} // namespace velko::platform
