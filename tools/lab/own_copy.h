#pragma once
// What the lab's servers hand to a test's thread is data of its own. Qt checks
// sharing with relaxed loads: an append on the server thread could move the
// elements of a list block a test still reads, and a shared text block freed
// inside Qt's own (uninstrumented) code shows as a race under ThreadSanitizer.

#include <QByteArray>
#include <QList>
#include <QString>

namespace lab {

inline QString own_copy(const QString& s) {
    return QString(s.constData(), s.size());
}

inline QByteArray own_copy(const QByteArray& b) {
    return QByteArray(b.constData(), b.size());
}

// Records without texts of their own to copy are copied as they are.
template <class T>
const T& own_copy(const T& item) {
    return item;
}

template <class T>
QList<T> own_list(const QList<T>& list) {
    QList<T> out;
    out.reserve(list.size());
    for (const T& item : list) out.append(own_copy(item));
    return out;
}

}  // namespace lab
