#pragma once

#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace velko {

// One running instance per user and application identifier. The first start
// listens on a local socket in the user's runtime folder; a later start hands
// its command line and working directory over and ends.
class SingleInstance final : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(const QString& identifier, QObject* parent = nullptr);
    ~SingleInstance() override;

    enum class Role { Primary, HandedOver, Failed };

    // Becomes the primary instance, or hands `args` and `cwd` to the running one.
    Role claim(const QStringList& args, const QString& cwd);
    QString errorText() const { return m_error; }

    // The socket path for `identifier` under `runtimeDir`.
    static QString socketPath(const QString& runtimeDir, const QString& identifier);

signals:
    void secondInstance(const QStringList& args, const QString& cwd);

private:
    void handOver(QLocalSocket& socket, const QStringList& args, const QString& cwd);
    void onConnection();

    QString m_path;
    QString m_error;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer m_server;
};

} // namespace velko
