// The engine's own floor for the start-up benchmark: the least a Qt WebEngine
// program does to show text. One window of the shell's size with one view,
// one paragraph, on a named on-disk profile (so a second start in the same
// folders is a warm start, as the shell's is). Nothing of Velko is in it.
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <memory>

namespace {

// The shell's two steps around its page's load, in the shell's own form
// (category velko.startup, wall-clock ms), so the benchmark splits both
// programs' main thread at the same points.
Q_LOGGING_CATEGORY(startupTrace, "velko.startup", QtWarningMsg)

void traceStep(const char* step)
{
    qCInfo(startupTrace, "%lld %s", static_cast<long long>(QDateTime::currentMSecsSinceEpoch()), step);
}

// The paragraph carries an element-timing name, so the benchmark reads its
// first paint the same way it reads the sign-in form's.
constexpr auto kPage = R"(<!doctype html>
<html lang="en"><head><meta charset="UTF-8"><title>floor</title>
<style>html,body{background:#0b0c0f;color:#e6e6e6;height:100%;margin:0}p{margin:32px}</style></head>
<body><p elementtiming="floor-paragraph">The bare web engine, one paragraph.</p></body></html>)";

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("velko-startup-floor"));

    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    auto profile = std::make_unique<QWebEngineProfile>(QStringLiteral("floor"));
    profile->setPersistentStoragePath(QDir(data).filePath(QStringLiteral("velko-startup-floor")));
    profile->setCachePath(QDir(cache).filePath(QStringLiteral("velko-startup-floor")));

    // Declared so that they go in reverse: the view, then the page, then its profile.
    auto page = std::make_unique<QWebEnginePage>(profile.get());
    QWebEngineView view;
    view.setPage(page.get());
    view.resize(1280, 800);
    view.show();
    traceStep("main window");
    page->setHtml(QString::fromUtf8(kPage), QUrl(QStringLiteral("https://floor.invalid/")));
    traceStep("load called");
    return QApplication::exec();
}
