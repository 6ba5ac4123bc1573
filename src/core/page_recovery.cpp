/*
 * Watches the page's engine process and, when it ends, lets a restart rule choose between doing
 * nothing, loading the start address again after a short delay, or covering the web view with a
 * stopped screen. A reload first removes any cover and marks the view to be shown anew, which the
 * next finished load carries out. The stopped screen is a plain widget whose buttons and
 * background presses call back into the recovery object, the shell's quit hook and the window's
 * dragging. Each step is reported as one line on standard error.
 */
#include "core/page_recovery.h"

#include "core/main_window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWebEnginePage>

#include <cstdio>
#include <utility>

namespace velko {

namespace {

const char* statusName(QWebEnginePage::RenderProcessTerminationStatus status)
{
    switch (status) {
    case QWebEnginePage::NormalTerminationStatus:
        return "normally";
    case QWebEnginePage::AbnormalTerminationStatus:
        return "abnormally";
    case QWebEnginePage::CrashedTerminationStatus:
        return "in a crash";
    case QWebEnginePage::KilledTerminationStatus:
        return "killed";
    }
    // Reached only for a status value outside the four cases, which is then described like an
    // abnormal end.
    return "abnormally";
}

void report(const QString& line)
{
    // Flushed at once so the line is not lost if the process ends right after.
    std::fprintf(stderr, "%s\n", qPrintable(line));
    std::fflush(stderr);
}

} // namespace

PageRecovery::PageRecovery(MainWindow& window, QUrl startUrl, QString productName, Hooks hooks)
    : QObject(&window), m_window(window), m_startUrl(std::move(startUrl)), m_productName(std::move(productName)),
      m_hooks(std::move(hooks))
{
    m_reload.setSingleShot(true);
    m_reload.setInterval(kReloadAfterEndMs);
    // Leaving is checked again when the timer fires, because a quit may have started during the
    // delay after the end was counted.
    connect(&m_reload, &QTimer::timeout, this, [this] {
        if (!m_hooks.leaving())
            loadAgain();
    });
    QWebEnginePage* page = m_window.page();
    connect(page, &QWebEnginePage::renderProcessTerminated, this, &PageRecovery::onEnded);
    connect(page, &QWebEnginePage::loadFinished, this, [this] {
        // std::exchange clears the flag as it reads it, so only the first finished load after each
        // loadAgain shows the view anew.
        if (std::exchange(m_reshow, false))
            m_window.reshowView();
    });
}

void PageRecovery::onEnded(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode)
{
    const bool leaving = m_hooks.leaving();
    const auto step = m_rule.ended(status, leaving, PageRestartRule::Clock::now());
    const QString ended = QStringLiteral("page process ended %1 (exit code %2)").arg(statusName(status)).arg(exitCode);
    switch (step) {
    case PageRestartRule::Step::Nothing:
        // A normal end during quitting is expected and stays silent; only other ends are reported.
        if (leaving && status != QWebEnginePage::NormalTerminationStatus)
            report(ended + QStringLiteral(" while the shell is quitting: not loading it again"));
        return;
    case PageRestartRule::Step::Reload:
        report(ended + QStringLiteral(": loading the page again"));
        // start() on a running single-shot timer starts it over, so ends arriving within the delay
        // lead to one load.
        m_reload.start();
        return;
    case PageRestartRule::Step::Stop:
        report(ended
               + QStringLiteral(" %1 times within %2 s: showing the stopped screen")
                     .arg(kPageEndsToStop)
                     .arg(kPageEndsWithin.count()));
        // A reload still pending would otherwise remove the stopped screen as soon as it fires.
        m_reload.stop();
        showStopped();
        return;
    }
}

void PageRecovery::loadAgain()
{
    m_window.setPageCover(nullptr);
    // Set before load so the loadFinished handler connected in the constructor reshows the view
    // for this load.
    m_reshow = true;
    m_window.page()->load(m_startUrl);
}

void PageRecovery::showStopped()
{
    m_window.setPageCover(std::make_unique<PageStoppedScreen>(
        m_productName,
        [this] {
            report(QStringLiteral("page: trying again"));
            loadAgain();
        },
        [this] { m_hooks.quit(); }, [this] { m_window.startDragging(); }));
}

PageStoppedScreen::PageStoppedScreen(const QString& productName, std::function<void()> tryAgain,
                                     std::function<void()> quit, std::function<void()> startMove)
    : m_startMove(std::move(startMove))
{
    setObjectName(QStringLiteral("pageStopped"));
    // The page's own look: light text on the window's dark background, the
    // default accent on the main button.
    setStyleSheet(QStringLiteral(
        "#pageStopped QLabel { color: #e8e9ec; }"
        "#pageStopped QLabel#detail { color: #a3a6ad; }"
        "#pageStopped QPushButton { border: none; border-radius: 6px; padding: 9px 18px; font-weight: 600;"
        " color: #e8e9ec; background: #23252b; }"
        "#pageStopped QPushButton:hover { background: #2c2f36; }"
        "#pageStopped QPushButton#tryAgain { color: #07111a; background: rgb(255, 138, 76); }"
        "#pageStopped QPushButton#tryAgain:hover { background: rgb(255, 156, 103); }"
        // The keyboard's place stays visible: a ring in the text colour.
        "#pageStopped QPushButton:focus { border: 2px solid #e8e9ec; padding: 7px 16px; }"));

    auto* heading = new QLabel(QStringLiteral("%1's page stopped unexpectedly.").arg(productName), this);
    QFont big = heading->font();
    // Half as large again: a 10 point font becomes 15 point.
    big.setPointSizeF(big.pointSizeF() * 1.5);
    big.setBold(true);
    heading->setFont(big);
    heading->setAlignment(Qt::AlignCenter);

    auto* detail = new QLabel(
        QStringLiteral("It stopped several times in a short while, so it was not loaded again this time."), this);
    detail->setObjectName(QStringLiteral("detail"));
    detail->setAlignment(Qt::AlignCenter);
    detail->setWordWrap(true);

    auto* again = new QPushButton(QStringLiteral("Try again"), this);
    again->setObjectName(QStringLiteral("tryAgain"));
    again->setDefault(true);
    again->setCursor(Qt::PointingHandCursor);
    connect(again, &QPushButton::clicked, this, [tryAgain = std::move(tryAgain)] { tryAgain(); });
    m_tryAgain = again;

    auto* leave = new QPushButton(QStringLiteral("Quit %1").arg(productName), this);
    leave->setObjectName(QStringLiteral("quit"));
    leave->setCursor(Qt::PointingHandCursor);
    connect(leave, &QPushButton::clicked, this, [quit = std::move(quit)] { quit(); });

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch();
    buttons->addWidget(again);
    buttons->addWidget(leave);
    buttons->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(14);
    layout->addStretch();
    layout->addWidget(heading);
    layout->addWidget(detail);
    layout->addSpacing(10);
    layout->addLayout(buttons);
    layout->addStretch();
}

void PageStoppedScreen::mousePressEvent(QMouseEvent* event)
{
    // Only the primary button moves the window; the base class still sees every press.
    if (event->button() == Qt::LeftButton && m_startMove)
        m_startMove();
    QWidget::mousePressEvent(event);
}

void PageStoppedScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Focus is given on each show, so keyboard input reaches Try again whenever the screen
    // appears.
    m_tryAgain->setFocus();
}

} // namespace velko
