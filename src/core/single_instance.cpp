#include "core/single_instance.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>

#include <unistd.h>

namespace velko {

namespace {

constexpr int kHandOverTimeoutMs = 3000;
// A listening instance accepts at once (the kernel queues the connection
// even while its event loop is busy); no answer within this means nobody listens.
constexpr int kConnectTimeoutMs = 1000;
constexpr int kLockPollMs = 500;
constexpr qint64 kMaxMessage = 1 << 20;

QString runtimeDir()
{
    QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!dir.isEmpty() && QDir(dir).exists())
        return dir;
    return QDir::tempPath();
}

} // namespace

SingleInstance::SingleInstance(const QString& identifier, QObject* parent)
    : QObject(parent), m_path(socketPath(runtimeDir(), identifier))
{
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::onConnection);
}

SingleInstance::~SingleInstance()
{
    m_server.close();
}

QString SingleInstance::socketPath(const QString& dir, const QString& identifier)
{
    // The user id keeps users apart where the folder is shared (/tmp).
    return QDir(dir).filePath(QStringLiteral("%1-%2.sock").arg(identifier).arg(::getuid()));
}

SingleInstance::Role SingleInstance::claim(const QStringList& args, const QString& cwd)
{
    // The lock makes "is one running? else listen" one step, so two starts at
    // once cannot both become primary. It is held only for that step, never
    // while a message goes over: a running instance still building its
    // window answers late, and starts queued behind the lock must not time
    // out on it. A lock left by a crashed process is stale (its pid is gone)
    // and is taken over; one held by a live start is waited for.
    m_lock = std::make_unique<QLockFile>(m_path + QStringLiteral(".lock"));
    m_lock->setStaleLockTime(0); // stale only when its owner is gone, however old
    while (!m_lock->tryLock(kLockPollMs)) {
        if (m_lock->error() != QLockFile::LockFailedError) {
            m_error = QStringLiteral("cannot lock %1").arg(m_lock->fileName());
            return Role::Failed;
        }
    }
    QLocalSocket socket;
    socket.connectToServer(m_path);
    if (socket.waitForConnected(kConnectTimeoutMs)) {
        m_lock->unlock();
        handOver(socket, args, cwd);
        return Role::HandedOver;
    }
    // Nobody listens: any socket file is left over from a crash.
    QLocalServer::removeServer(m_path);
    if (!m_server.listen(m_path)) {
        m_error = QStringLiteral("cannot listen on %1: %2").arg(m_path, m_server.errorString());
        m_lock->unlock();
        return Role::Failed;
    }
    m_lock->unlock();
    return Role::Primary;
}

void SingleInstance::handOver(QLocalSocket& socket, const QStringList& args, const QString& cwd)
{
    const QByteArray message = QJsonDocument(QJsonObject{{QStringLiteral("args"), QJsonArray::fromStringList(args)},
                                                         {QStringLiteral("cwd"), cwd}})
                                   .toJson(QJsonDocument::Compact)
        + '\n';
    socket.write(message);
    socket.waitForBytesWritten(kHandOverTimeoutMs);
    // Wait for the acknowledgement so the running instance has the message
    // before this process ends; a silent peer still counts as running.
    socket.waitForReadyRead(kHandOverTimeoutMs);
    socket.disconnectFromServer();
}

void SingleInstance::onConnection()
{
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kMaxMessage)
                    socket->abort();
                return;
            }
            const QByteArray line = socket->readLine(kMaxMessage);
            const auto obj = QJsonDocument::fromJson(line).object();
            QStringList args;
            for (const auto& a : obj.value(QStringLiteral("args")).toArray())
                args << a.toString();
            socket->write("ok\n");
            socket->flush();
            socket->disconnectFromServer();
            emit secondInstance(args, obj.value(QStringLiteral("cwd")).toString());
        });
    }
}

} // namespace velko
