#include "vpnconnector.h"

#include "nimbraprofile.h"

#include <QDataStream>
#include <QDebug>
#include <QFile>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <limits>

namespace {

// Both enumerations travel through queued connections from the tunnel thread, so they are known
// to the meta-type system before anything else runs.
const int stateTypeId = qRegisterMetaType<VPNConnector::State>("VPNConnector::State");
const int messageTypeId = qRegisterMetaType<VPNConnector::MessageType>("VPNConnector::MessageType");
const int tableTypeId = qRegisterMetaType<QHash<QString, QString>>("QHash<QString,QString>");

// Qt's network-configuration manager, which every QNetworkAccessManager starts, asks the system
// for its interfaces every 10 s from a thread of its own; nothing here uses what it learns. Set
// before the first manager exists, the interval keeps that thread asleep (a user's own value
// stands).
const bool bearerPollingOff = [] {
    if (!qEnvironmentVariableIsSet("QT_BEARER_POLL_TIMEOUT"))
        qputenv("QT_BEARER_POLL_TIMEOUT", QByteArray::number(std::numeric_limits<int>::max()));
    return true;
}();

// Why a reply was cut short by this program (a time-out, an answer too large), kept on the reply.
const char kFailureProperty[] = "netInfoFailure";

// An HTTP status of any kind still brings a body to read; everything else means no answer.
bool isHttpStatusError(QNetworkReply::NetworkError error)
{
    return (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError)
           || (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
}

} // namespace

VPNConnector::VPNConnector(NimbraProfile* profile, QObject* parent)
    : QObject(parent)
    , profile(profile)
{
    Q_UNUSED(stateTypeId)
    Q_UNUSED(messageTypeId)
    Q_UNUSED(tableTypeId)
    Q_UNUSED(bearerPollingOff)
    // The program's cache (logs, tables of the servers, profiles being imported) is the user's alone.
    const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    QDir cache(QStandardPaths::writableLocation(QStandardPaths::CacheLocation));
    if (!cache.exists())
        cache.mkpath(QStringLiteral("."));
    QFile::setPermissions(cache.path(), owner);
    cache.mkdir(QStringLiteral("netinfo"));
    cache.cd(QStringLiteral("netinfo"));
    QFile::setPermissions(cache.path(), owner);
    netInfoDir = cache;
    netInfoFile = netInfoDir.filePath(QStringLiteral("settings-") + (profile ? profile->hostname() : QString()));

    // The server's tunnel address is never reached through a proxy.
    networkManager.setProxy(QNetworkProxy::NoProxy);
    connect(&networkManager, &QNetworkAccessManager::finished, this, &VPNConnector::netInfoReceived);
}

VPNConnector::~VPNConnector() = default;

QHash<QString, QString> VPNConnector::parseNetInfo(const QByteArray& body)
{
    QHash<QString, QString> table;
    const int nul = body.indexOf('\0');
    const QString text = QString::fromUtf8(nul < 0 ? body : body.left(nul)).toLower();
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const QStringList parts = line.split(QLatin1Char(':'));
        // Servers write "Status: detached" and CRLF line ends as well; neither is part of a value.
        if (parts.size() == 2)
            table.insert(parts.at(0).trimmed(), parts.at(1).trimmed());
    }
    return table;
}

bool VPNConnector::loadTable(const QString& path, QHash<QString, QString>* table, QString* errorText)
{
    table->clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (errorText)
            *errorText = file.errorString();
        return false;
    }
    QDataStream in(&file);
    in >> *table;
    if (in.status() != QDataStream::Ok)
        table->clear();
    return true;
}

bool VPNConnector::saveTable(const QString& path, const QHash<QString, QString>& table)
{
    // Written beside and renamed over the old table, so a crash never leaves half a table.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qDebug().nospace() << "Connection settings saving error(" << path << ") :" << file.errorString();
        return false;
    }
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    QDataStream out(&file);
    out << table;
    if (!file.commit()) {
        qDebug().nospace() << "Connection settings saving error(" << path << ") :" << file.errorString();
        return false;
    }
    return true;
}

void VPNConnector::updateNetInfo()
{
    const QString host = serverAddress();
    if (host.isEmpty())
        return;
    qDebug() << "Update local network info";
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(host);
    url.setPort(80);
    qDebug() << "url:" << url;
    QNetworkRequest request(url);
    // Asking for the body as it is also keeps Qt from inflating a compressed one behind the
    // limit below: a few bytes on the wire must not become gigabytes in memory.
    request.setRawHeader("Accept-Encoding", "identity");
    QNetworkReply* reply = networkManager.get(request);
    // Qt stops taking from the connection once this much waits unread: the check below sees
    // every byte past the limit before more arrives.
    reply->setReadBufferSize(NetInfoMaxBytes + 1);
    ++m_netInfoRequests;

    // A server that takes the request and never answers must not hold up the session.
    QTimer::singleShot(NetInfoTimeoutMs, reply, [reply] {
        if (reply->isFinished())
            return;
        reply->setProperty(kFailureProperty, tr("no answer within %1 seconds").arg(NetInfoTimeoutMs / 1000));
        reply->abort();
    });
    // The table is a few lines of plain text: a larger or compressed answer is refused as it
    // arrives, before it is buffered whole.
    const auto refuseAnswer = [reply] {
        if (reply->isFinished())
            return;
        const QString failure = refusal(reply);
        if (!failure.isEmpty()) {
            reply->setProperty(kFailureProperty, failure);
            reply->abort();
        }
    };
    connect(reply, &QNetworkReply::metaDataChanged, reply, refuseAnswer);
    connect(reply, &QNetworkReply::readyRead, reply, refuseAnswer);
}

void VPNConnector::netInfoReceived(QNetworkReply* reply)
{
    reply->deleteLater();
    m_netInfoRequests = qMax(0, m_netInfoRequests - 1);
    QString failure = reply->property(kFailureProperty).toString();
    if (failure.isEmpty() && reply->error() != QNetworkReply::NoError && !isHttpStatusError(reply->error()))
        failure = reply->errorString();
    if (failure.isEmpty())
        failure = refusal(reply);

    QHash<QString, QString> table;
    if (failure.isEmpty()) {
        table = parseNetInfo(reply->read(NetInfoMaxBytes));
        // An error page or a broken answer must not replace the table the next start relies on.
        if (table.isEmpty())
            failure = tr("the answer holds no entries");
    }
    if (!failure.isEmpty()) {
        failNetInfo(failure);
        return;
    }
    qDebug() << "Local network info received:" << table;
    saveTable(netInfoFile, table);
    emit netInfo(table);
}

QString VPNConnector::refusal(QNetworkReply* reply)
{
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    if (!encoding.isEmpty() && encoding != "identity")
        return tr("the answer is compressed (%1)").arg(QString::fromLatin1(encoding.left(32)));
    const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
    if (announced > NetInfoMaxBytes || reply->bytesAvailable() > NetInfoMaxBytes)
        return tr("the answer is larger than %1 KiB").arg(NetInfoMaxBytes / 1024);
    return QString();
}

void VPNConnector::failNetInfo(const QString& reason)
{
    qWarning().noquote() << "Network info request failed:" << reason;
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    emit onMessage(Info, stamp, tr("Network information could not be read: %1").arg(reason));
    // A request sent since (the session asks again before it starts) may still bring the table.
    if (m_netInfoRequests == 0)
        emit netInfoFailed(reason);
}
