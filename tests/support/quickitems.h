// The window's items for tests that open it: found by their object names.
#pragma once

#include <QStringList>

#include <QList>
#include <QQuickItem>
#include <QString>

// The first item named `name` in `root`'s tree, depth first; null when none.
// The window's tabs by name, in the order of the tab strip.
inline const QStringList windowTabs = {QStringLiteral("dashboard"), QStringLiteral("settings"),
                                       QStringLiteral("account"), QStringLiteral("log")};

inline QQuickItem *findIn(QQuickItem *root, const QString &name)
{
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    const QList<QQuickItem *> children = root->childItems();
    for (QQuickItem *c : children)
        if (QQuickItem *found = findIn(c, name))
            return found;
    return nullptr;
}
