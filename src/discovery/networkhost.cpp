#include "networkhost.h"

QString NetworkHost::url() const
{
    return QStringLiteral("http://%1:%2").arg(m_address).arg(port());
}
