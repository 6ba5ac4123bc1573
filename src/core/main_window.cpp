#include "core/main_window.h"

#include "platform/heap_release.h"
#include "platform/window_move.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QJsonObject>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWebEngineContextMenuRequest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWindow>

namespace velko {

namespace {

// Width of the invisible resize band along the frameless window's edges.
constexpr int kResizeMargin = 5;
constexpr int kSaveDelayMs = 400;
// How soon after a frame its freed image memory goes back to the system, and
// how often at most while the window keeps drawing.
constexpr int kFrameReleaseDelayMs = 2000;
constexpr int kFrameReleaseGapMs = 10000;

Qt::CursorShape cursorFor(Qt::Edges e)
{
    if (e == (Qt::TopEdge | Qt::LeftEdge) || e == (Qt::BottomEdge | Qt::RightEdge))
        return Qt::SizeFDiagCursor;
    if (e == (Qt::TopEdge | Qt::RightEdge) || e == (Qt::BottomEdge | Qt::LeftEdge))
        return Qt::SizeBDiagCursor;
    if (e & (Qt::LeftEdge | Qt::RightEdge))
        return Qt::SizeHorCursor;
    return Qt::SizeVerCursor;
}

} // namespace

MainWindow::MainWindow(const AppConfig& config, QWebEnginePage* page, MainWindowHooks hooks)
    : m_view(new QWebEngineView(this)), m_hooks(std::move(hooks)),
      m_frameRelease(kFrameReleaseDelayMs, kFrameReleaseGapMs, platform::releaseFreedHeap),
      m_minimum(config.window.minimumSize), m_startVisible(config.window.visible)
{
    setWindowTitle(config.window.title);
    setObjectName(config.window.label);
    setWindowFlag(Qt::FramelessWindowHint, !config.window.decorations);
    setMinimumSize(config.window.minimumSize);
    resize(config.window.size);

    QPalette pal = palette();
    pal.setColor(QPalette::Window, config.window.background);
    pal.setColor(QPalette::Base, config.window.background);
    setPalette(pal);
    setAutoFillBackground(true);

    page->setBackgroundColor(config.window.background);
    m_view->setPage(page);
    m_view->setPalette(pal);
    m_view->setAutoFillBackground(true);
    // Dropped files reach the page as drag-and-drop events; the page's
    // navigation rule keeps a drop from replacing the page.
    m_view->setAcceptDrops(true);
    // No menu of the engine's own, except the edit menu (cut, copy, paste)
    // in a text field: the page opens its own menus elsewhere.
    m_view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_view, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        const QWebEngineContextMenuRequest* request = m_view->lastContextMenuRequest();
        if (!request || !request->isContentEditable())
            return;
        QMenu* menu = m_view->createStandardContextMenu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(m_view->mapToGlobal(pos));
    });

    // Reloading starts the app over from its index (the page's own state
    // lives in its storage). Under a cover its own buttons decide.
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_F5), QKeySequence(Qt::CTRL | Qt::Key_R)}) {
        auto* reload = new QShortcut(keys, this);
        connect(reload, &QShortcut::activated, this, [this] {
            if (!m_cover)
                m_view->page()->triggerAction(QWebEnginePage::Reload);
        });
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_view);

    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(kSaveDelayMs);
    connect(&m_saveTimer, &QTimer::timeout, this, [this] {
        if (m_hooks.stateFile)
            m_hooks.stateFile->saveInBackground(currentState());
    });

    qApp->installEventFilter(this);
}

MainWindow::~MainWindow()
{
    m_cover.reset();
    qApp->removeEventFilter(this);
    if (m_cursorEdges)
        QGuiApplication::restoreOverrideCursor();
}

QWebEnginePage* MainWindow::page() const
{
    return m_view->page();
}

void MainWindow::setPageCover(std::unique_ptr<QWidget> cover)
{
    if (m_cover) {
        // Later: the call may come from one of the cover's own buttons.
        m_cover->hide();
        m_cover.release()->deleteLater();
        m_view->setFocus();
    }
    m_cover = std::move(cover);
    if (!m_cover)
        return;
    // Laid over the web view, which stays in place: a page loaded again
    // comes in under it.
    m_cover->setParent(this);
    m_cover->setGeometry(rect());
    m_cover->raise();
    m_cover->show();
}

void MainWindow::reshowView()
{
    m_view->hide();
    m_view->show();
    m_view->setFocus();
}

void MainWindow::restoreState(const WindowState& state)
{
    m_restoring = true;
    QList<QRect> screens;
    for (auto* s : QGuiApplication::screens())
        screens << s->availableGeometry();
    const QRect g = windowstate::placeOnScreens(state.geometry, screens, m_minimum);
    setWindowFlag(Qt::FramelessWindowHint, !state.decorations);
    setGeometry(g);
    m_normalGeometry = g;
    // The window is created visible. A state saved while it was hidden in the
    // tray (quit from the tray menu) does not hide it: whoever starts the
    // program again wants to see it, and without a tray host it would be
    // unreachable.
    const bool visible = m_startVisible || state.visible;
    const Qt::WindowState extra = state.fullscreen ? Qt::WindowFullScreen
        : state.maximized                          ? Qt::WindowMaximized
                                                   : Qt::WindowNoState;
    if (visible) {
        // Mapped at its normal geometry first: window managers apply a
        // maximized or fullscreen state reliably only to a mapped window, and
        // the normal geometry is then the one to return to.
        m_pendingState = extra; // applied on the first expose (see eventFilter)
        QWidget::show();
    } else {
        setWindowState(extra);
    }
    m_restoring = false;
}

WindowState MainWindow::currentState() const
{
    WindowState s;
    const bool normal = !(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized));
    s.geometry = normal ? geometry() : (m_normalGeometry.isValid() ? m_normalGeometry : normalGeometry());
    s.maximized = windowState() & Qt::WindowMaximized;
    s.fullscreen = windowState() & Qt::WindowFullScreen;
    s.visible = QWidget::isVisible();
    s.decorations = !(windowFlags() & Qt::FramelessWindowHint);
    return s;
}

void MainWindow::saveStateNow()
{
    m_saveTimer.stop();
    if (m_hooks.stateFile)
        m_hooks.stateFile->saveNow(currentState());
}

void MainWindow::stateChanged()
{
    if (m_restoring)
        return;
    if (!(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)))
        m_normalGeometry = geometry();
    m_saveTimer.start();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (!m_quitting && m_hooks.closeToTray && m_hooks.closeToTray() && m_hooks.trayAvailable
        && m_hooks.trayAvailable()) {
        event->ignore();
        hide();
        // Saved at once, but off the main thread: the process goes on.
        m_saveTimer.stop();
        if (m_hooks.stateFile)
            m_hooks.stateFile->saveInBackground(currentState());
        return;
    }
    event->accept();
    saveStateNow();
    if (m_hooks.quit)
        m_hooks.quit(0);
}

// Tells the page the window's size or state changed ("window-resized").
void MainWindow::announceResize()
{
    if (m_hooks.events)
        m_hooks.events->emitEvent(QStringLiteral("window-resized"),
                                  QJsonObject{{QStringLiteral("maximized"), isMaximized()}});
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_cover)
        m_cover->setGeometry(rect());
    stateChanged();
    announceResize();
}

void MainWindow::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    stateChanged();
}

void MainWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        stateChanged();
        announceResize();
    }
}

void MainWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    stateChanged();
}

void MainWindow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    stateChanged();
}

Qt::Edges MainWindow::edgesAt(const QPoint& globalPos) const
{
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))
        return {};
    const QRect r = frameGeometry();
    Qt::Edges e;
    if (globalPos.x() < r.left() + kResizeMargin)
        e |= Qt::LeftEdge;
    if (globalPos.x() > r.right() - kResizeMargin)
        e |= Qt::RightEdge;
    if (globalPos.y() < r.top() + kResizeMargin)
        e |= Qt::TopEdge;
    if (globalPos.y() > r.bottom() - kResizeMargin)
        e |= Qt::BottomEdge;
    return e;
}

void MainWindow::setEdgeCursor(Qt::Edges edges)
{
    if (edges == m_cursorEdges)
        return;
    if (m_cursorEdges)
        QGuiApplication::restoreOverrideCursor();
    if (edges)
        QGuiApplication::setOverrideCursor(cursorFor(edges));
    m_cursorEdges = edges;
}

// The web view covers the whole frameless window, so the resize band is
// found by watching mouse events on the way to it.
bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    const auto type = event->type();
    if (type == QEvent::Expose && m_pendingState != Qt::WindowNoState && watched == windowHandle()) {
        const Qt::WindowState state = m_pendingState;
        m_pendingState = Qt::WindowNoState;
        QTimer::singleShot(0, this, [this, state] { setWindowState(state); });
        return false;
    }
    if (type == QEvent::Paint) {
        // Every frame of the web view ends in a paint of its render widget.
        auto* painted = qobject_cast<QWidget*>(watched);
        if (painted && painted->window() == this)
            m_frameRelease.frameDrawn();
        return false;
    }
    if (type != QEvent::MouseMove && type != QEvent::MouseButtonPress && type != QEvent::Leave && type != QEvent::Wheel)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != this)
        return false;

    if (type == QEvent::Wheel) {
        // The engine zooms on Ctrl + wheel when the page does not take the
        // event; that zoom is off entirely (the page scales itself from its
        // keybinds). The wheel reaches the page as a plain wheel.
        auto* wheel = static_cast<QWheelEvent*>(event);
        if (wheel->modifiers() & Qt::ControlModifier)
            wheel->setModifiers(wheel->modifiers() & ~Qt::ControlModifier);
        return false;
    }
    if (type == QEvent::Leave) {
        if (widget == m_view->focusProxy() || widget == this)
            setEdgeCursor({});
        return false;
    }
    auto* mouse = static_cast<QMouseEvent*>(event);
    const Qt::Edges edges = edgesAt(mouse->globalPosition().toPoint());
    if (type == QEvent::MouseMove) {
        if (mouse->buttons() == Qt::NoButton)
            setEdgeCursor(edges);
        return false;
    }
    if (mouse->button() == Qt::LeftButton)
        m_lastPress = mouse->globalPosition().toPoint();
    if (mouse->button() == Qt::LeftButton && edges && windowHandle()) {
        if (windowHandle()->startSystemResize(edges))
            return true;
    }
    return false;
}

void MainWindow::minimize()
{
    showMinimized();
}

void MainWindow::toggleMaximize()
{
    if (windowState() & Qt::WindowMaximized)
        showNormal();
    else
        showMaximized();
}

void MainWindow::requestClose()
{
    close();
}

bool MainWindow::isMaximized() const
{
    return windowState() & Qt::WindowMaximized;
}

bool MainWindow::isMinimized() const
{
    return windowState() & Qt::WindowMinimized;
}

bool MainWindow::isFullscreen() const
{
    return windowState() & Qt::WindowFullScreen;
}

void MainWindow::setFullscreen(bool on)
{
    if (on == isFullscreen())
        return;
    if (on)
        setWindowState(windowState() | Qt::WindowFullScreen);
    else
        setWindowState(windowState() & ~Qt::WindowFullScreen);
}

bool MainWindow::isVisible() const
{
    return QWidget::isVisible();
}

bool MainWindow::isFocused() const
{
    return isActiveWindow();
}

void MainWindow::show()
{
    QWidget::show();
}

void MainWindow::unminimize()
{
    if (windowState() & Qt::WindowMinimized)
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
}

void MainWindow::setFocus()
{
    raise();
    activateWindow();
}

void MainWindow::requestUserAttention()
{
    QApplication::alert(this);
}

bool MainWindow::startDragging()
{
    if (!windowHandle())
        return false;
    // The page asks after its own mousedown handler ran; a click that is
    // already over must not start a move that follows the pointer.
    if (!(QGuiApplication::mouseButtons() & Qt::LeftButton))
        return true;
    // The request arrives a moment after the press, when the pointer may have
    // travelled: anchor the move at the press so the grab point stays under
    // the pointer.
    if (m_lastPress && platform::startWindowMoveAt(windowHandle(), *m_lastPress))
        return true;
    return windowHandle()->startSystemMove();
}

} // namespace velko
