#include "storagestatus.h"

#include "msgboxcustom.h"

#include <QDebug>

bool checkStorageStatus(const QHash<QString, QString>& info, const QString& title, const QString& serverAddress)
{
    const QString statusKey = QStringLiteral("status");
    const QString hddKey = QStringLiteral("hdd");
    if (!info.contains(statusKey) || !info.contains(hddKey)) {
        qDebug() << "Can't check device status and type!";
        return false;
    }
    // The values arrive in lower case, but a server may end its lines with a carriage return:
    // white space around a value is no part of it.
    const QString status = info.value(statusKey).trimmed();
    const QString hdd = info.value(hddKey).trimmed();
    if (status != QLatin1String("detached"))
        return false;

    auto* box = new MsgBoxCustom;
    // Nobody keeps the box: it goes away when the user closes it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(title);
    box->setServerAddress(serverAddress);
    if (hdd == QLatin1String("encrypted"))
        box->setMessageKind(0);
    else if (hdd == QLatin1String("not encrypted"))
        box->setMessageKind(1);
    box->show();
    return true;
}
