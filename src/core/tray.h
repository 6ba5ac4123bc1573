#pragma once

#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

#include <functional>
#include <optional>

namespace velko {

// Tray icon `main`: tooltip, the menu "Open Velko" / separator / "Quit Velko"
// (opened by the tray host on a right click), and a left click that brings
// the window forward.
class Tray final : public QObject {
    Q_OBJECT
public:
    Tray(const QIcon& icon, const QString& productName, const std::function<void()>& focusMainWindow,
         const std::function<void()>& quit, QObject* parent = nullptr);

    QSystemTrayIcon& icon() { return m_icon; }
    // The unread badge: `picture` replaces the icon (none restores the
    // program's own); the tooltip follows the count.
    void showBadge(const std::optional<QImage>& picture, const QString& tooltip);

private:
    QIcon m_defaultIcon;
    std::optional<QImage> m_picture; // the badge picture shown, none for the default icon
    QMenu m_menu;
    QSystemTrayIcon m_icon;
};

} // namespace velko
