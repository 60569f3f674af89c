/*
 * Provides two helpers for showing tunnel state: one checks an existing session's state without
 * opening a session, and one draws a round mark in green, amber or grey.
 */
#include "connectionstate.h"

#include "connectionmanager.h"
#include "nimbrasession.h"

#include <QPainter>
#include <QPixmap>

bool isConnectionActive(ConnectionManager* manager, NimbraProfile* profile)
{
    NimbraSession* session = manager->sessions().value(profile, nullptr);
    return session && session->connector()->state() != VPNConnector::Disconnected;
}

QIcon stateMark(VPNConnector::State state)
{
    QColor color(0x9a, 0x9a, 0x9a);
    if (state == VPNConnector::Connected)
        color = QColor(0x2e, 0x9d, 0x4f);
    else if (state != VPNConnector::Disconnected)
        color = QColor(0xd9, 0xa4, 0x00);
    QIcon icon;
    // One pixmap is drawn for each of three sizes, so the icon scales well. The margin is a
    // quarter of the side: at 16 px, an 8 px circle is inset by 4 px.
    for (int size : {16, 24, 32}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(color.darker(130));
        painter.setBrush(color);
        const qreal margin = size / 4.0;
        painter.drawEllipse(QRectF(margin, margin, size - 2 * margin, size - 2 * margin));
        icon.addPixmap(pixmap);
    }
    return icon;
}
