#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

// A widget of the main form by its object name. The tab forms that the subsystems put into the
// main form have their own widgets, often of the same names ("label_2"); those lie below one
// of our own form classes, whose class names do not start with Q as Qt's do.
template <typename T> T *mainFormChild(const QObject *window, const QString &name)
{
    const QList<T *> candidates = window->findChildren<T *>(name);
    for (T *candidate : candidates) {
        bool insideTabForm = false;
        for (const QObject *p = candidate->parent(); p && p != window; p = p->parent()) {
            if (!QByteArray(p->metaObject()->className()).startsWith('Q')) {
                insideTabForm = true;
                break;
            }
        }
        if (!insideTabForm)
            return candidate;
    }
    return nullptr;
}
