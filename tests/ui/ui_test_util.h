#pragma once
// Small helpers shared by the window and panel tests.

#include "tests/support/printers.h"

#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QRect>
#include <QString>
#include <QTranslator>
#include <QtGlobal>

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

// How many pixels of `rect` (logical coordinates of the shot) lie within
// `tolerance` of `colour` in each channel.
inline int pixels_near(const QImage& img, QRect rect, const QString& colour, int tolerance = 20) {
    const QColor want(colour);
    const qreal dpr = img.devicePixelRatio();
    rect =
        QRect((QPointF(rect.topLeft()) * dpr).toPoint(), rect.size() * dpr).intersected(img.rect());
    int n = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor c = img.pixelColor(x, y);
            if (qAbs(c.red() - want.red()) <= tolerance &&
                qAbs(c.green() - want.green()) <= tolerance &&
                qAbs(c.blue() - want.blue()) <= tolerance)
                ++n;
        }
    }
    return n;
}

}  // namespace test_util
