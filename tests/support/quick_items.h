#pragma once

#include <QQuickItem>
#include <QString>

// The first item named `name` in the tree under `from` (itself included), depth first; null when none is.
inline QQuickItem *findItem(QQuickItem *from, const QString &name)
{
    if (!from)
        return nullptr;
    if (from->objectName() == name)
        return from;
    for (QQuickItem *child : from->childItems())
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}
