#pragma once

#include "core/app_config.h"
#include "core/event_sink.h"
#include "core/frame_heap_release.h"
#include "core/window_controller.h"
#include "core/window_state.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QWebEngineView;
class QWebEnginePage;

namespace velko {

// Where the window's size/state changes and close requests go.
struct MainWindowHooks {
    std::function<bool()> closeToTray;      // closing hides the window while this says so
    std::function<bool()> trayAvailable;    // close-to-tray only hides when a tray host shows the icon
    std::function<void(int exitCode)> quit; // ends the application
    EventSink* events = nullptr;            // "window-resized"
    WindowStateFile* stateFile = nullptr;
};

// The frameless main window `main`: a web view over the whole window, resize
// handles at its edges, close-to-tray, saved state.
class MainWindow final : public QWidget, public WindowController {
    Q_OBJECT
public:
    MainWindow(const AppConfig& config, QWebEnginePage* page, MainWindowHooks hooks);
    ~MainWindow() override;

    QWebEnginePage* page() const;

    // Applies a saved (or default) state: geometry kept on a screen, then
    // maximized/fullscreen, then shows the window.
    void restoreState(const WindowState& state);
    WindowState currentState() const;

    // Shows `cover` over the whole web view (the window owns it from then
    // on), or, given nothing, the web view again.
    void setPageCover(std::unique_ptr<QWidget> cover);
    // Hides and shows the web view again: after the page's engine process
    // ended, the view draws nothing of the next process's frames (Qt 6.4)
    // until it has been shown anew.
    void reshowView();

    // Quitting from the tray closes for real, whatever close-to-tray says.
    void quitting() { m_quitting = true; }
    void saveStateNow();

    // WindowController
    void minimize() override;
    void toggleMaximize() override;
    void requestClose() override;
    bool isMaximized() const override;
    bool isMinimized() const override;
    bool isFullscreen() const override;
    void setFullscreen(bool on) override;
    bool isVisible() const override;
    bool isFocused() const override;
    void show() override;
    void unminimize() override;
    void setFocus() override;
    void requestUserAttention() override;
    bool startDragging() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void stateChanged();
    void announceResize();
    Qt::Edges edgesAt(const QPoint& globalPos) const;
    void setEdgeCursor(Qt::Edges edges);

    QWebEngineView* m_view;
    std::unique_ptr<QWidget> m_cover; // shown over the web view
    MainWindowHooks m_hooks;
    FrameHeapRelease m_frameRelease;
    QSize m_minimum;
    bool m_startVisible;
    QTimer m_saveTimer;
    bool m_quitting = false;
    bool m_restoring = false;
    Qt::WindowState m_pendingState = Qt::WindowNoState;
    std::optional<QPoint> m_lastPress; // global position of the last primary-button press
    Qt::Edges m_cursorEdges;
    QRect m_normalGeometry;
};

} // namespace velko
