#pragma once
// Text measured in characters as users and other programs count them: a
// character outside the BMP is one, never half of a surrogate pair.

#include <QStringView>

namespace app::code_points {

inline qsizetype count(QStringView s) {
    qsizetype n = s.size();
    for (qsizetype i = 0; i + 1 < s.size(); ++i) {
        if (s[i].isHighSurrogate() && s[i + 1].isLowSurrogate()) {
            --n;
            ++i;
        }
    }
    return n;
}

// The first n characters.
inline QStringView left(QStringView s, qsizetype n) {
    qsizetype i = 0;
    for (qsizetype counted = 0; i < s.size() && counted < n; ++counted) {
        if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) ++i;
        ++i;
    }
    return s.left(i);
}

}  // namespace app::code_points
