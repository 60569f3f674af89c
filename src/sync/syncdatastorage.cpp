/*
 * Supplies the default way to read all of a directory's child values: list the child names, then
 * load each through loadData into one reused buffer.
 */
#include "syncdatastorage.h"

#include "syncresources.h"

int SyncDataStorage::loadChildrenData(const char *path, int capacity, QHash<QByteArray, QByteArray> *out)
{
    out->clear();
    OwnedNameList<SyncDataStorage> children(this);
    if (listChildren(path, &children.list) < 0)
        return -1;
    // A negative capacity becomes 0, so every load copies nothing and each child is left out.
    QByteArray buffer(qMax(capacity, 0), '\0');
    const QByteArray parent(path ? path : "");
    for (int i = 0; i < children.list.count; ++i) {
        const QByteArray name(children.list.items[i]);
        const int loaded = loadData((parent + '/' + name).constData(), buffer.data(), buffer.size());
        if (loaded > 0)
            out->insert(name, buffer.left(loaded));
    }
    return 0;
}
