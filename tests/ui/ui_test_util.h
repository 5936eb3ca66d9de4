#pragma once
// Small helpers shared by the window and panel tests.

#include "tests/support/printers.h"

#include <QCoreApplication>
#include <QString>
#include <QTranslator>

namespace test_util {

// Lets posted events and zero-delay timers run.
inline void settle(int rounds = 5) {
    for (int i = 0; i < rounds; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Translates every text of the program's own classes to MARK + source, so a text
// that skips translation stands out.
class MarkTranslator : public QTranslator {
  public:
    static inline const QString MARK = QStringLiteral("\u00a7");

    QString translate(const char* context, const char* source, const char*, int) const override {
        if (!context || !source || !*source || qstrncmp(context, "ui::", 4) != 0) return {};
        return MARK + QString::fromUtf8(source);
    }
    bool isEmpty() const override { return false; }
};

}  // namespace test_util
