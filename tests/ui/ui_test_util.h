#pragma once
// Small helpers shared by the window and panel tests.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QTranslator>
#include <functional>

#include <ostream>

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace test_util {

// Runs the event loop until pred holds or timeout_ms pass; returns pred().
inline bool wait_until(const std::function<bool()>& pred, int timeout_ms = 2000) {
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < timeout_ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return pred();
}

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
