#pragma once

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

#include <functional>

namespace velko {

// Tray icon `main`: tooltip, the menu "Open Velko" / separator / "Quit Velko"
// (opened by the tray host on a right click), and a left click that brings
// the window forward.
class Tray final : public QObject {
    Q_OBJECT
public:
    Tray(const QIcon& icon, const QString& productName, const std::function<void()>& focusMainWindow, const std::function<void()>& quit,
         QObject* parent = nullptr);

    QSystemTrayIcon& icon() { return m_icon; }

private:
    QMenu m_menu;
    QSystemTrayIcon m_icon;
};

} // namespace velko
