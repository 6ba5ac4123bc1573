#pragma once

#include <QByteArray>
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>

#include <memory>
#include <optional>

class QThreadPool;

namespace velko {

// The six saved properties of a window. `geometry` is the normal (not
// maximized, not fullscreen) frame rectangle.
struct WindowState {
    QRect geometry;
    bool maximized = false;
    bool visible = true;
    bool decorations = false;
    bool fullscreen = false;

    friend bool operator==(const WindowState&, const WindowState&) = default;
};

namespace windowstate {

// The file's text: {"<label>": {"x":..,"y":..,"width":..,"height":..,"maximized":..,
// "visible":..,"decorations":..,"fullscreen":..}}.
QByteArray serialize(const QString& label, const WindowState& state);

// Nothing when the text is not valid JSON, has no entry for `label`, or any of
// the six properties is missing or of the wrong shape.
std::optional<WindowState> parse(const QByteArray& text, const QString& label);

// A `size` window centred on `screen`.
WindowState centred(QSize size, const QRect& screen, bool decorations);

// Keeps a window reachable: a rectangle that shows less than a grabbable part
// on every screen is moved (and shrunk if needed) onto the nearest screen. The
// size never drops below `minimum`.
QRect placeOnScreens(const QRect& geometry, const QList<QRect>& screens, QSize minimum);

} // namespace windowstate

// ".window-state.json" in the application's configuration folder. Reads at
// start; writes atomically (QSaveFile) on a single background writer so the
// main thread never waits on the disk, except for the final flush at exit.
class WindowStateFile {
public:
    explicit WindowStateFile(QString path, QString label);
    ~WindowStateFile();

    const QString& path() const { return m_path; }
    std::optional<WindowState> load() const;
    void saveInBackground(const WindowState& state);
    void saveNow(const WindowState& state);

private:
    QString m_path;
    QString m_label;
    std::unique_ptr<QThreadPool> m_writer;
};

} // namespace velko
