#pragma once

#include <QHash>
#include <QString>

/**
 * Looks at the server's network information and, when its storage is detached, shows why in a
 * message window. Returns true when such a problem was shown: synchronization must not start then.
 */
bool checkStorageStatus(const QHash<QString, QString>& info, const QString& title, const QString& serverAddress);
