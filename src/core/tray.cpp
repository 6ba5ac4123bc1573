/*
 * Builds the tray icon with its two-entry menu, wires both entries and a left click to the given
 * callbacks, and swaps the icon for the unread badge when asked.
 */
#include "core/tray.h"

namespace velko {

Tray::Tray(const QIcon& icon, const QString& productName, const std::function<void()>& focusMainWindow,
           const std::function<void()>& quit, QObject* parent)
    : QObject(parent), m_defaultIcon(icon)
{
    auto* open = m_menu.addAction(QStringLiteral("Open %1").arg(productName));
    open->setObjectName(QStringLiteral("open"));
    m_menu.addSeparator();
    auto* quitAction = m_menu.addAction(QStringLiteral("Quit %1").arg(productName));
    quitAction->setObjectName(QStringLiteral("quit"));
    // The callbacks are copied into the lambdas, so the caller's std::function objects need not
    // outlive the tray.
    connect(open, &QAction::triggered, this, [focusMainWindow] { focusMainWindow(); });
    connect(quitAction, &QAction::triggered, this, [quit] { quit(); });

    m_icon.setObjectName(QStringLiteral("main"));
    m_icon.setIcon(icon);
    m_icon.setToolTip(productName);
    m_icon.setContextMenu(&m_menu);
    connect(&m_icon, &QSystemTrayIcon::activated, this, [focusMainWindow](QSystemTrayIcon::ActivationReason reason) {
        // Only Trigger (a plain click) focuses the window; double clicks, middle clicks and
        // context requests do nothing here.
        if (reason == QSystemTrayIcon::Trigger)
            focusMainWindow();
    });
    m_icon.show();
}

void Tray::showBadge(const std::optional<QImage>& picture, const QString& tooltip)
{
    // Comparing with the last picture skips rebuilding the pixmap and resetting the icon when an
    // update brings the same badge.
    if (picture != m_picture) {
        m_icon.setIcon(picture ? QIcon(QPixmap::fromImage(*picture)) : m_defaultIcon);
        m_picture = picture;
    }
    if (tooltip != m_icon.toolTip())
        m_icon.setToolTip(tooltip);
}

} // namespace velko
