/*
 * Turns a window's saved state into JSON under a label and back, rejecting any entry with a
 * missing or malformed field, and moves a restored rectangle onto a screen where enough of it
 * shows. WindowStateFile reads that file at start and hands each save to a one-thread pool, so
 * background writes land in the order they were made. saveNow waits for queued writes before
 * writing, so its state is the one left on disk, and every write goes through QSaveFile.
 */
#include "core/window_state.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <limits>

namespace velko {

namespace windowstate {

namespace {

// How much of a window must show on some screen for it to count as reachable.
constexpr int kGrabWidth = 100;
constexpr int kGrabHeight = 40;
// Bounds both coordinates and sizes read from the file, keeping QRect arithmetic on them far from
// int overflow.
constexpr int kMaxCoordinate = 1'000'000;

std::optional<int> intField(const QJsonObject& o, const char* key, int min)
{
    const auto v = o.value(QLatin1String(key));
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    // Accepts only whole numbers within [min, kMaxCoordinate]: 12.5, -2e6 and, for a width whose
    // min is 1, 0 are all rejected.
    if (std::floor(d) != d || d < min || d > kMaxCoordinate)
        return std::nullopt;
    return static_cast<int>(d);
}

std::optional<bool> boolField(const QJsonObject& o, const char* key)
{
    const auto v = o.value(QLatin1String(key));
    if (!v.isBool())
        return std::nullopt;
    return v.toBool();
}

double distance(const QRect& screen, const QPoint& p)
{
    // dx is how far x lies outside the screen's columns, 0 when inside; e.g. a screen spanning
    // 0..1919 and x = 2000 give dx = 81.
    const int dx = std::max({screen.left() - p.x(), 0, p.x() - screen.right()});
    const int dy = std::max({screen.top() - p.y(), 0, p.y() - screen.bottom()});
    return std::hypot(dx, dy);
}

} // namespace

QByteArray serialize(const QString& label, const WindowState& s)
{
    const QJsonObject entry{
        {QStringLiteral("x"), s.geometry.x()},          {QStringLiteral("y"), s.geometry.y()},
        {QStringLiteral("width"), s.geometry.width()},  {QStringLiteral("height"), s.geometry.height()},
        {QStringLiteral("maximized"), s.maximized},     {QStringLiteral("visible"), s.visible},
        {QStringLiteral("decorations"), s.decorations}, {QStringLiteral("fullscreen"), s.fullscreen},
    };
    return QJsonDocument(QJsonObject{{label, entry}}).toJson(QJsonDocument::Indented);
}

std::optional<WindowState> parse(const QByteArray& text, const QString& label)
{
    const auto doc = QJsonDocument::fromJson(text);
    if (!doc.isObject())
        return std::nullopt;
    const auto entryV = doc.object().value(label);
    if (!entryV.isObject())
        return std::nullopt;
    const auto e = entryV.toObject();
    const auto x = intField(e, "x", -kMaxCoordinate), y = intField(e, "y", -kMaxCoordinate);
    const auto w = intField(e, "width", 1), h = intField(e, "height", 1);
    const auto maximized = boolField(e, "maximized"), visible = boolField(e, "visible");
    const auto decorations = boolField(e, "decorations"), fullscreen = boolField(e, "fullscreen");
    if (!x || !y || !w || !h || !maximized || !visible || !decorations || !fullscreen)
        return std::nullopt;
    return WindowState{QRect(*x, *y, *w, *h), *maximized, *visible, *decorations, *fullscreen};
}

WindowState centred(QSize size, const QRect& screen, bool decorations)
{
    QRect r(QPoint(0, 0), size);
    r.moveCenter(screen.center());
    WindowState s;
    s.geometry = r;
    s.decorations = decorations;
    return s;
}

QRect placeOnScreens(const QRect& geometry, const QList<QRect>& screens, QSize minimum)
{
    QRect r = geometry;
    // The size is raised to the minimum before any test, so a saved 200x100 with a 400x300 minimum
    // is judged as 400x300.
    r.setSize(r.size().expandedTo(minimum));
    if (screens.isEmpty())
        return r;
    // The screen the window shows on (a grabbable part of it), else the
    // nearest one.
    const QRect* home = nullptr;
    for (const auto& s : screens) {
        const QRect shown = s.intersected(r);
        // A window narrower than the grab width only has to show its whole width; e.g. an 80 px
        // wide window needs 80 px, a 1000 px wide one needs 100.
        if (shown.width() >= std::min(kGrabWidth, r.width()) && shown.height() >= std::min(kGrabHeight, r.height())) {
            home = &s;
            break;
        }
    }
    const bool showsEnough = home != nullptr;
    if (!home) {
        home = &screens.front();
        for (const auto& s : screens) {
            // The strict comparison keeps the earlier screen in the list when two are equally
            // near.
            if (distance(s, r.center()) < distance(*home, r.center()))
                home = &s;
        }
    }
    const QRect& s = *home;
    // A window larger than its screen would be a huge surface the user cannot
    // reach the edges of: it is cut to the screen.
    const bool fits = r.width() <= s.width() && r.height() <= s.height();
    if (showsEnough && fits)
        return r;
    // Shrinks to the screen but never below minimum, so on a screen smaller than minimum the
    // result still overhangs it.
    r.setSize(r.size().boundedTo(s.size()).expandedTo(minimum));
    // The max keeps the clamp range valid when the window is wider than the screen; e.g. screen
    // 0..1919, width 800 and x 1500 give x = 1120.
    const int x = std::clamp(r.x(), s.left(), std::max(s.left(), s.right() + 1 - r.width()));
    const int y = std::clamp(r.y(), s.top(), std::max(s.top(), s.bottom() + 1 - r.height()));
    r.moveTo(x, y);
    return r;
}

} // namespace windowstate

namespace {

void writeAtomically(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return; // a read-only config folder must not take the app down; the next save retries
    file.write(text);
    file.commit();
}

} // namespace

WindowStateFile::WindowStateFile(QString path, QString label)
    : m_path(std::move(path)), m_label(std::move(label)), m_writer(std::make_unique<QThreadPool>())
{
    m_writer->setMaxThreadCount(1); // one writer: saves land in the order they were made
}

WindowStateFile::~WindowStateFile()
{
    // Lets queued background saves finish before the pool and this object go away.
    m_writer->waitForDone();
}

std::optional<WindowState> WindowStateFile::load() const
{
    QFile f(m_path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    // At most 64 KiB are read; a longer file is parsed from its first 64 KiB only.
    return windowstate::parse(f.read(qint64{64} * 1024), m_label);
}

void WindowStateFile::saveInBackground(const WindowState& state)
{
    // The path and the text are captured by value, so the queued task reads nothing from this
    // object when it runs.
    m_writer->start([path = m_path, text = windowstate::serialize(m_label, state)] { writeAtomically(path, text); });
}

void WindowStateFile::saveNow(const WindowState& state)
{
    // Waiting first keeps an older background save from landing after this one and overwriting it.
    m_writer->waitForDone();
    writeAtomically(m_path, windowstate::serialize(m_label, state));
}

} // namespace velko
