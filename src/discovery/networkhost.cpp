/*
 * Builds the panel link and the shown label from the address, the optional name and the fixed
 * port.
 */
#include "networkhost.h"

QString NetworkHost::url() const
{
    return QStringLiteral("http://%1:%2").arg(m_address).arg(port());
}

QString NetworkHost::displayText() const
{
    return m_name.isEmpty() ? m_address : QStringLiteral("%1 (%2)").arg(m_name, m_address);
}
