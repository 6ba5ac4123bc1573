#pragma once

#include "core/page_restart_rule.h"

#include <QObject>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

namespace velko {

class MainWindow;

// Keeps the main window on a live page when the page's engine process ends
// while the shell runs on: the start address is loaded again in the same
// page (same profile, so the stored session signs in again), and the window,
// tray and badge stay as they are. When the page keeps ending
// (PageRestartRule), the window shows the stopped screen instead, whose
// "Try again" loads the page once more. Nothing is loaded while the shell is
// leaving: quitting wins.
class PageRecovery final : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        std::function<bool()> leaving; // the shell is quitting, or has been asked to
        std::function<void()> quit;    // the stopped screen's quit button
    };

    PageRecovery(MainWindow& window, QUrl startUrl, QString productName, Hooks hooks);

private:
    void onEnded(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode);
    void loadAgain();
    void showStopped();

    MainWindow& m_window;
    QUrl m_startUrl;
    QString m_productName;
    Hooks m_hooks;
    PageRestartRule m_rule{kPageEndsToStop, kPageEndsWithin};
    QTimer m_reload;
    bool m_reshow = false; // the page loaded again has not finished loading yet
};

// The stopped screen: what happened in plain words, "Try again" (focused, so
// Enter presses it) and "Quit <product>". A press on its background moves the
// frameless window.
class PageStoppedScreen final : public QWidget {
    Q_OBJECT
public:
    PageStoppedScreen(const QString& productName, std::function<void()> tryAgain, std::function<void()> quit,
                      std::function<void()> startMove);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    std::function<void()> m_startMove;
    QWidget* m_tryAgain;
};

// How long after an end the page is loaded again: the process's end is
// reported a moment after a hang-up reaches the whole process group, and the
// shell's own quit must have its turn first.
inline constexpr int kReloadAfterEndMs = 300;

} // namespace velko
