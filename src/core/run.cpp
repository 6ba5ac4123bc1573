#include "core/run.h"

#include "commands/commands.h"
#include "commands/notification_logic.h"
#include "core/app_config.h"
#include "core/app_page.h"
#include "core/asset_scheme_handler.h"
#include "core/asset_table.h"
#include "core/big_stack_thread.h"
#include "core/bridge.h"
#include "core/command_dispatcher.h"
#include "core/csp.h"
#include "core/embedded_asset.h"
#include "core/engine_args.h"
#include "core/link_opener.h"
#include "core/main_window.h"
#include "core/media_permission.h"
#include "core/page_recovery.h"
#include "core/screen_share_prompt.h"
#include "core/single_instance.h"
#include "core/startup_trace.h"
#include "core/tray.h"
#include "core/window_state.h"
#include "platform/app_audio.h"
#include "platform/credential_store.h"
#include "platform/desktop_entry.h"
#include "platform/desktop_notes.h"
#include "platform/idle_clock.h"
#include "platform/key_watcher.h"
#include "platform/session_bus.h"
#include "platform/session_end.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPixmap>
#include <QPointer>
#include <QRandomGenerator>
#include <QScreen>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QThreadPool>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlScheme>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velko {

namespace generated {
extern const EmbeddedBlob kAppIconPng;
} // namespace generated

namespace {

constexpr int kFaultExitCode = 101;
// The desktop presence (icon, tray) comes this long after the page's first
// load, when its first screen has had the main thread; a page that never
// finishes loading gets it after the second figure, counted from the start.
constexpr int kPresenceAfterLoadMs = 1000;
constexpr int kPresenceAtLatestMs = 5000;
// How long a quit waits for secure-storage writes still on their way (a
// sign-in saved while the secret store was slow): long enough for a store
// that was busy for a moment, short enough that quitting stays quitting.
constexpr std::chrono::milliseconds kSecretsAtQuit{3000};

[[noreturn]] void fault(const std::string& message)
{
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(kFaultExitCode);
}

// Qt ends start-up failures it cannot recover from (no display to connect to,
// no platform plugin, the web engine's helper missing) with a fatal message
// and an abort. While the application is being built, such a failure is a
// failed start of Velko and ends like one.
QtMessageHandler g_forwardMessage = nullptr;

void startupMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtFatalMsg)
        fault("error while running Velko: " + message.toStdString());
    if (g_forwardMessage)
        g_forwardMessage(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

// The per-launch command key: 16 bytes from the system's CSPRNG, as hex text.
QByteArray drawCommandKey()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex();
}

PermissionKind kindOf(QWebEnginePage::Feature f)
{
    switch (f) {
    case QWebEnginePage::MediaAudioCapture:
        return PermissionKind::Microphone;
    case QWebEnginePage::MediaVideoCapture:
        return PermissionKind::Camera;
    case QWebEnginePage::MediaAudioVideoCapture:
        return PermissionKind::MicrophoneAndCamera;
    case QWebEnginePage::DesktopVideoCapture:
        return PermissionKind::ScreenCapture;
    case QWebEnginePage::DesktopAudioVideoCapture:
        return PermissionKind::ScreenAndAudioCapture;
    case QWebEnginePage::Notifications:
        return PermissionKind::Notifications;
    case QWebEnginePage::Geolocation:
        return PermissionKind::Geolocation;
    case QWebEnginePage::MouseLock:
        return PermissionKind::PointerLock;
    }
    return PermissionKind::Other;
}

// Everything the running shell owns, torn down in reverse dependency order
// (the page before its profile).
struct Shell {
    AppConfig config;
    QByteArray commandKey;
    QList<QUrl> appOrigins; // where the page may live (and the bridge answers)

    std::unique_ptr<SingleInstance> singleInstance;
    std::unique_ptr<WindowStateFile> windowState;
    std::function<bool(const QUrl&)> linkOpener;
    std::function<void(MainWindow&)> setupHook;
    std::function<void()> presenceHook;          // the program's icon, tray and desktop entry
    std::unique_ptr<CommandDispatcher> commands; // filled once the main window exists
    std::shared_ptr<IdleClock> idleClock;
    std::shared_ptr<CredentialStore> credentials;
    std::shared_ptr<KeyWatcher> keyWatcher;
    std::vector<std::function<void()>> pageGoneHooks; // run when the page's document ends
    std::shared_ptr<std::atomic<bool>> closeToTray = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<DesktopNotifier> notifier;
    std::shared_ptr<LauncherBadge> launcher;
    std::unique_ptr<BadgedIcons> badgedIcons; // the window icons, made with the program icon
    std::optional<BadgeUpdate> pendingBadge;  // set before the icons existed

    std::unique_ptr<QWebEngineProfile> profile;
    std::unique_ptr<AssetSchemeHandler> schemeHandler;
    std::unique_ptr<MainWindow> window;
    Bridge* bridge = nullptr; // owned by the page
    std::unique_ptr<Tray> tray;
    bool quitting = false; // quit has been asked for

    ~Shell()
    {
        notifier.reset();
        tray.reset();
        window.reset(); // deletes the page, its channel and the bridge
        schemeHandler.reset();
        profile.reset();
        credentials.reset();
        windowState.reset(); // waits for a pending background write
    }

    void focusMainWindow()
    {
        if (!window)
            return;
        // Each step on its own: one that does nothing does not stop the next.
        window->unminimize();
        window->show();
        window->setFocus();
    }

    // What the user did with a desktop notification, as a page event.
    void onNoteActivated(const QString& tag, const QString& argument, const std::optional<QString>& replyText)
    {
        const auto event = noteEventFor(tag, argument, replyText);
        if (!event)
            return;
        if (event->focusWindow)
            focusMainWindow();
        if (bridge)
            bridge->emitEvent(event->name, event->payload);
    }

    void showBadge(const BadgeUpdate& badge)
    {
        if (!badgedIcons) {
            pendingBadge = badge; // shown when the desktop presence is set up
            return;
        }
        if (window) {
            // A count past 9 draws the same picture: nothing to send again.
            const QIcon icon = badgedIcons->with(badge.overlay);
            if (icon.cacheKey() != window->windowIcon().cacheKey())
                window->setWindowIcon(icon);
        }
        if (tray)
            tray->showBadge(badge.tray, badgeTooltip(config.identity.productName, badge.count));
    }

    // The icon, tray and desktop entry are not needed for the page's first
    // screen, and making them takes the main thread (which also carries the
    // engine's navigation and paints) for tens of milliseconds: they are made
    // once the page has loaded, or at once when something needs them sooner.
    void setUpPresence()
    {
        if (!presenceHook)
            return;
        const auto hook = std::exchange(presenceHook, nullptr);
        hook();
        if (pendingBadge)
            showBadge(*std::exchange(pendingBadge, std::nullopt));
    }

    void onSecondInstance()
    {
        focusMainWindow();
        if (bridge)
            bridge->emitEvent(QStringLiteral("second-instance"), QJsonValue::Null);
    }

    void quit(int code)
    {
        // Once: a second request (Ctrl+C pressed again, the hang-up a closed
        // terminal's shell passes on after the terminal's own) would also end
        // the wait for secure-storage writes that the first one began.
        if (std::exchange(quitting, true))
            return;
        if (window) {
            window->quitting();
            window->saveStateNow();
        }
        // exit() rather than quit(): quit() first asks every window to close,
        // which close-to-tray would refuse.
        QCoreApplication::exit(code);
    }
};

// One registration of the shell, applied in order once the application exists.
struct Registration {
    const char* name;
    std::function<bool(Shell&)> apply; // false: stop start-up (the second start handed over)
};

// Docks and notification servers find the program through its desktop entry;
// written off the main thread, once, when the user has none.
void installDesktopEntryLater(const AppConfig& config)
{
    DesktopEntry entry{config.identity.identifier, config.identity.productName, config.identity.description,
                       QCoreApplication::applicationFilePath(),
                       QByteArray(reinterpret_cast<const char*>(generated::kAppIconPng.data),
                                  static_cast<qsizetype>(generated::kAppIconPng.size))};
    QThreadPool::globalInstance()->start([entry = std::move(entry)] {
        const QString error = platform::installDesktopEntry(entry);
        if (!error.isEmpty())
            std::fprintf(stderr, "desktop entry not installed: %s\n", qPrintable(error));
    });
}

void registerScheme(const AppConfig& config)
{
    QWebEngineUrlScheme scheme(config.scheme.toUtf8());
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    QWebEngineUrlScheme::Flags flags =
        QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled | QWebEngineUrlScheme::LocalAccessAllowed;
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
    // Lets the page fetch() its own files; before 6.6 it reads them with
    // XMLHttpRequest (the page's loadFile).
    flags |= QWebEngineUrlScheme::FetchApiAllowed;
#endif
    scheme.setFlags(flags);
    QWebEngineUrlScheme::registerScheme(scheme);
}

QString dataFolder(QStandardPaths::StandardLocation location, const QString& identifier)
{
    return QDir(QStandardPaths::writableLocation(location)).filePath(identifier);
}

void configureProfile(Shell& s)
{
    // A named, on-disk profile keeps local storage between runs; the page's
    // origin never changes, so its storage stays its own.
    s.profile = std::make_unique<QWebEngineProfile>(QStringLiteral("velko"));
    s.profile->setPersistentStoragePath(dataFolder(QStandardPaths::GenericDataLocation, s.config.identity.identifier)
                                        + QStringLiteral("/webengine"));
    s.profile->setCachePath(dataFolder(QStandardPaths::GenericCacheLocation, s.config.identity.identifier)
                            + QStringLiteral("/webengine"));
    s.profile->setHttpUserAgent(s.profile->httpUserAgent()); // engine default; the page reads the platform from it
    auto* settings = s.profile->settings();
    // No script reads the clipboard, and none writes it on its own: the user's
    // own copy and paste (keys, the edit menu) always work, and a script may
    // copy only while handling the user's click or key.
    settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
    // A script opens no window unless the user asked (a click, a key): the
    // engine refuses those before making a page for them.
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    settings->setAttribute(QWebEngineSettings::LocalStorageEnabled, true);
    settings->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, true);
    // Display capture works only with this on; each request still needs the
    // user's yes in the shell's dialog (watchPermissionRequests).
    settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, true);
    settings->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, true);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);

    s.schemeHandler =
        std::make_unique<AssetSchemeHandler>(AssetTable::builtIn(), s.config.host, cspPolicyText(s.config.csp));
    s.profile->installUrlSchemeHandler(s.config.scheme.toUtf8(), s.schemeHandler.get());
}

void installBridge(Shell& s, AppPage* page)
{
    QFile channelJs(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!channelJs.open(QIODevice::ReadOnly))
        throw std::runtime_error("the web channel client script is missing");

    QWebEngineScript script;
    script.setName(QStringLiteral("velko-bridge"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(bridgeScriptSource(QString::fromUtf8(channelJs.readAll()), s.commandKey));
    page->scripts().insert(script);

    s.bridge = new Bridge(s.commandKey, s.appOrigins, page, s.config.acl, *s.commands, page);
    auto* channel = new QWebChannel(page);
    channel->registerObject(QStringLiteral("velko"), s.bridge);
    page->setWebChannel(channel, QWebEngineScript::MainWorld);
}

void watchPermissionRequests(Shell& s, QWebEnginePage* page, QWidget* window)
{
    QList<QUrl> trusted{s.config.appOrigin()};
    if (isDevelopmentBuild())
        trusted << QUrl(s.config.devOrigin);
    const auto answer = [page](const QUrl& origin, QWebEnginePage::Feature feature, bool granted) {
        page->setFeaturePermission(origin, feature,
                                   granted ? QWebEnginePage::PermissionGrantedByUser
                                           : QWebEnginePage::PermissionDeniedByUser);
    };
    auto prompt = std::make_shared<ScreenSharePrompt>(
        [window = QPointer<QWidget>(window)](std::function<void(bool)> done) -> std::function<void()> {
            QPointer<QDialog> dialog = showScreenShareDialog(window, std::move(done));
            return [dialog] {
                if (dialog)
                    dialog->reject();
            };
        },
        answer);
    QObject::connect(page, &QWebEnginePage::featurePermissionRequested, page,
                     [trusted, answer, prompt](const QUrl& origin, QWebEnginePage::Feature feature) {
                         switch (decideMediaPermission(origin, kindOf(feature), trusted)) {
                         case PermissionDecision::Ask:
                             prompt->request(origin, feature);
                             break;
                         case PermissionDecision::Grant:
                             answer(origin, feature, true);
                             break;
                         case PermissionDecision::Deny:
                             answer(origin, feature, false);
                             break;
                         }
                     });
    // A reload or a new document must not inherit a question asked by the old one.
    QObject::connect(page, &QWebEnginePage::loadStarted, page, [prompt] { prompt->cancelPending(); });
}

void createMainWindow(Shell& s)
{
    // The app's main frame shows its index only; the development server
    // serves whatever it likes.
    const auto servesIndex = [appOrigin = s.config.appOrigin(), index = s.config.pageUrl().path()](const QUrl& url) {
        if (!sameOrigin(url, appOrigin))
            return true;
        const QString path = url.path();
        return path.isEmpty() || path == QLatin1String("/") || path == index;
    };
    auto* page = new AppPage(s.profile.get(), s.appOrigins, servesIndex);
    installBridge(s, page);

    // Embedded players ask for fullscreen through the page; follow with the window.
    QObject::connect(page, &QWebEnginePage::fullScreenRequested, page, [&s](QWebEngineFullScreenRequest request) {
        request.accept();
        if (s.window)
            s.window->setFullscreen(request.toggleOn());
    });

    Shell* shell = &s;
    MainWindowHooks hooks;
    hooks.closeToTray = [shell] {
        if (!shell->closeToTray->load())
            return false;
        shell->setUpPresence(); // hiding to the tray needs the tray to come back from
        return true;
    };
    hooks.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    hooks.quit = [shell](int code) { shell->quit(code); };
    hooks.events = s.bridge;
    hooks.stateFile = s.windowState.get();
    s.window = std::make_unique<MainWindow>(s.config, page, std::move(hooks));
    page->setParent(s.window.get());

    CommandServices services;
    services.version = s.config.identity.version;
    services.idleClock = s.idleClock;
    services.closeToTray = s.closeToTray;
    services.credentials = s.credentials;
    services.window = s.window.get();
    services.events = s.bridge;
    services.channels = s.bridge;
    services.openUrl = s.linkOpener;
    services.putImageOnClipboard = [](const QImage& image) { QGuiApplication::clipboard()->setImage(image); };
    s.keyWatcher = platform::makeKeyWatcher();
    services.keyWatcher = s.keyWatcher;
    services.appAudio = platform::makeAppAudio();
    services.whenPageGone = [shell](std::function<void()> hook) { shell->pageGoneHooks.push_back(std::move(hook)); };
    services.notifier = s.notifier;
    services.launcher = s.launcher;
    services.showBadge = [shell](const BadgeUpdate& badge) { shell->showBadge(badge); };
    // The XDG download folder (xdg-user-dirs), or ~/Downloads.
    services.downloadDir = [] { return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation); };
    addCommands(*s.commands, services);
    // A new document (reload, navigation) or an ended engine process: the old
    // document's bindings and captures must not outlive it.
    const auto pageGone = [shell] {
        for (const auto& hook : shell->pageGoneHooks)
            hook();
    };
    QObject::connect(page, &QWebEnginePage::loadingChanged, page, [pageGone](const QWebEngineLoadingInfo& info) {
        if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus)
            pageGone();
    });
    QObject::connect(page, &QWebEnginePage::renderProcessTerminated, page, pageGone);

    const QRect primary = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                           : QRect(0, 0, 1920, 1080);
    const WindowState defaults = windowstate::centred(s.config.window.size, primary, s.config.window.decorations);
    const WindowState state = s.windowState->load().value_or(defaults);
    s.window->restoreState(state);
}

std::vector<Registration> registrations()
{
    return {
        {"single-instance",
         [](Shell& s) {
             s.singleInstance = std::make_unique<SingleInstance>(s.config.identity.identifier);
             const auto role = s.singleInstance->claim(QCoreApplication::arguments(), QDir::currentPath());
             if (role == SingleInstance::Role::HandedOver)
                 return false;
             if (role == SingleInstance::Role::Failed)
                 throw std::runtime_error(s.singleInstance->errorText().toStdString());
             QObject::connect(s.singleInstance.get(), &SingleInstance::secondInstance, s.singleInstance.get(),
                              [&s](const QStringList&, const QString&) { s.onSecondInstance(); });
             return true;
         }},
        {"window-state",
         [](Shell& s) {
             const QString folder = dataFolder(QStandardPaths::GenericConfigLocation, s.config.identity.identifier);
             s.windowState = std::make_unique<WindowStateFile>(
                 QDir(folder).filePath(QStringLiteral(".window-state.json")), s.config.window.label);
             return true;
         }},
        {"link-opener",
         [](Shell& s) {
             s.linkOpener = [](const QUrl& url) { return openExternalUrl(url); };
             return true;
         }},
        {"window-event-handler",
         [](Shell&) {
             // hide_on_close lives in MainWindow::closeEvent, which reads the
             // close-to-tray flag through its hooks.
             return true;
         }},
        {"setup-hook",
         [](Shell& s) {
             s.setupHook = [&s](MainWindow& window) { watchPermissionRequests(s, window.page(), &window); };
             s.presenceHook = [&s] {
                 QPixmap icon;
                 icon.loadFromData(generated::kAppIconPng.data, static_cast<uint>(generated::kAppIconPng.size), "PNG");
                 s.badgedIcons = std::make_unique<BadgedIcons>(icon.toImage());
                 QApplication::setWindowIcon(s.badgedIcons->with(std::nullopt));
                 installDesktopEntryLater(s.config);
                 s.tray = std::make_unique<Tray>(
                     QIcon(icon), s.config.identity.productName, [&s] { s.focusMainWindow(); }, [&s] { s.quit(0); });
             };
             return true;
         }},
        {"command-handler",
         [](Shell& s) {
             // The table is filled by addCommands once the window exists.
             s.commands = std::make_unique<CommandDispatcher>(qApp, QThreadPool::globalInstance());
             s.idleClock = platform::makeIdleClock();
             s.credentials = platform::makeCredentialStore(s.config.identity.identifier);
             // The page reads its stored session first thing; the store's
             // set-up runs while the engine starts instead of after.
             s.credentials->prepare();
             s.notifier = platform::makeDesktopNotifier(
                 s.config.identity.productName, s.config.identity.identifier,
                 [&s](const QString& tag, const QString& argument, const std::optional<QString>& replyText) {
                     s.onNoteActivated(tag, argument, replyText);
                 });
             s.launcher = platform::makeLauncherBadge(s.config.identity.identifier);
             return true;
         }},
    };
}

std::optional<AppConfig> buildContextOnBigStack()
{
    std::optional<AppConfig> config;
    std::string why;
    bool faulted = false;
    if (!runOnThreadWithStack(
            kContextStackBytes, [&] { config = build_app_context(); }, why, faulted))
        fault("unable to create thread with 8MiB stack");
    if (faulted)
        fault("failed to create the application context: " + why);
    return config;
}

} // namespace

int run(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--version") {
            const AppConfig c = build_app_context();
            std::printf("%s %s\n", qPrintable(c.identity.productName), qPrintable(c.identity.version));
            return 0;
        }
    }

    traceStartupStep(QStringLiteral("run"));
    platform::useOnlyTheDesktopsSessionBus();
    auto shell = std::make_unique<Shell>();
    Shell& s = *shell;
    s.commandKey = drawCommandKey();
    const std::vector<Registration> regs = registrations();

    s.config = *buildContextOnBigStack();
    traceStartupStep(QStringLiteral("context"));
    s.appOrigins = {s.config.appOrigin()};
    if (isDevelopmentBuild())
        s.appOrigins << QUrl(s.config.devOrigin);

    // The scheme must be known to the engine before the application object exists.
    registerScheme(s.config);
    // The engine's start-up report is for engine developers, not users.
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    g_forwardMessage = qInstallMessageHandler(startupMessageHandler);
    // The engine reads its flags as the application object is made; QApplication keeps
    // these arguments for its lifetime, so they live until run returns.
    const char* const flagsVar = "QTWEBENGINE_CHROMIUM_FLAGS";
    EngineCommandLine engine = withShellEngineFlags(std::vector<std::string>(argv, argv + argc),
                                                    qEnvironmentVariableIsSet(flagsVar)
                                                        ? std::optional<std::string>(qgetenv(flagsVar).toStdString())
                                                        : std::nullopt);
    if (engine.envFlags)
        qputenv(flagsVar, QByteArray::fromStdString(*engine.envFlags));
    std::vector<char*> engineArgv;
    for (auto& a : engine.args)
        engineArgv.push_back(a.data());
    engineArgv.push_back(nullptr);
    int engineArgc = static_cast<int>(engine.args.size());
    QApplication app(engineArgc, engineArgv.data());
    QApplication::setApplicationName(s.config.identity.productName);
    QApplication::setApplicationVersion(s.config.identity.version);
    QApplication::setDesktopFileName(s.config.identity.identifier);
    QApplication::setQuitOnLastWindowClosed(false); // the close handler decides when to quit
    traceStartupStep(QStringLiteral("application"));

    try {
        for (const auto& r : regs) {
            if (!r.apply(s))
                return 0; // handed over to the running instance
            traceStartupStep(QString::fromLatin1(r.name));
        }
        configureProfile(s);
        traceStartupStep(QStringLiteral("profile"));
        createMainWindow(s);
        traceStartupStep(QStringLiteral("main window"));
        // The session's end (logout, shutdown), Ctrl+C and a closed terminal
        // quit as the tray's Quit does.
        platform::watchEndRequests(s.window.get(), [&s] { s.quit(0); });
    } catch (const std::exception& e) {
        fault(std::string("error while running Velko: ") + e.what());
    }
    QUrl page = s.config.pageUrl();
    // Development builds can show the page from its development server instead.
    if (isDevelopmentBuild() && qEnvironmentVariableIsSet("VELKO_DEV_SERVER"))
        page = QUrl(s.config.devOrigin + QLatin1Char('/'));
    // An engine process that ends under the page loads it again; the
    // recovery is the window's (a Qt child).
    new PageRecovery(*s.window, page, s.config.identity.productName,
                     {[&s] { return s.quitting || platform::endRequested(); }, [&s] { s.quit(0); }});
    // The page starts loading first; what it does not need (the tray, the
    // window icon) waits until it has loaded (see Shell::setUpPresence). The
    // permission watcher is connected before the event loop runs, so no
    // request can come before it.
    s.window->page()->load(page);
    traceStartupStep(QStringLiteral("load called"));
    try {
        s.setupHook(*s.window);
    } catch (const std::exception& e) {
        fault(std::string("Failed to setup app: ") + e.what());
    }
    const auto setUpPresence = [&s] {
        try {
            s.setUpPresence();
        } catch (const std::exception& e) {
            fault(std::string("Failed to setup app: ") + e.what());
        }
    };
    QObject::connect(
        s.window->page(), &QWebEnginePage::loadFinished, s.window.get(),
        [&s, setUpPresence] { QTimer::singleShot(kPresenceAfterLoadMs, s.window.get(), setUpPresence); },
        Qt::SingleShotConnection);
    QTimer::singleShot(kPresenceAtLatestMs, s.window.get(), setUpPresence);
    qInstallMessageHandler(g_forwardMessage);
    QObject::connect(s.window->page(), &QWebEnginePage::loadFinished, s.window.get(),
                     [] { traceStartupStep(QStringLiteral("load finished")); });
    QTimer::singleShot(0, s.window.get(), [] { traceStartupStep(QStringLiteral("event loop")); });

    const int code = app.exec();
    // Every way out (the tray's Quit, the window closed without the tray,
    // the session ending) leaves the event loop here.
    if (s.credentials && !s.credentials->finishBeforeQuit(kSecretsAtQuit))
        std::fprintf(stderr, "secure storage: a write had not landed when the application quit\n");
    shell.reset();
    return code;
}

} // namespace velko
