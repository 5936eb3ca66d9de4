#pragma once
// Helpers of the theme tests: render a widget off-screen and read its colours,
// and catch the warnings through which Qt reports a broken style sheet.

#include <QColor>
#include <QHash>
#include <QImage>
#include <QStringList>
#include <QWidget>
#include <QtGlobal>
#include <set>
#include <string>
#include <vector>

namespace theme_probe {

inline std::string s(const QString& text) {
    return text.toStdString();
}

inline QString hex(QRgb rgb) {
    return QColor(rgb).name(QColor::HexRgb);
}

// Renders the widget into a transparent image of its size (80 x 32 when it has none).
inline QImage render(QWidget& w) {
    w.ensurePolished();
    const QSize size = (w.width() > 0 && w.height() > 0) ? w.size() : QSize(80, 32);
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    w.render(&image);
    return image;
}

// Opaque pixels by colour (alpha dropped), and the order in which colours first appear.
struct Histogram {
    QHash<QRgb, int> count;
    std::vector<QRgb> order;
};

inline Histogram histogram(const QImage& image) {
    Histogram h;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qAlpha(p) == 0) continue;
            const QRgb rgb = p & 0xffffff;
            if (!h.count.contains(rgb)) h.order.push_back(rgb);
            ++h.count[rgb];
        }
    }
    return h;
}

// The most frequent opaque colour, skipping `ignore`; on a tie the one met first.
// Text and borders cover few pixels, so for a button this is its background.
inline QString dominant(const QImage& image, const std::set<QString>& ignore = {}) {
    const Histogram h = histogram(image);
    QRgb best = 0;
    int best_count = 0;
    for (QRgb rgb : h.order) {
        if (ignore.count(hex(rgb))) continue;
        if (h.count[rgb] > best_count) {
            best = rgb;
            best_count = h.count[rgb];
        }
    }
    return best_count ? hex(best) : QStringLiteral("(none)");
}

// Qt reports style-sheet parse errors and unreadable images only as warnings.
class WarningTrap {
  public:
    WarningTrap() { previous_ = qInstallMessageHandler(&WarningTrap::handle); }
    ~WarningTrap() { qInstallMessageHandler(previous_); }
    QStringList take() {
        QStringList out = messages();
        messages().clear();
        return out;
    }

  private:
    static QStringList& messages() {
        static QStringList list;
        return list;
    }
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtDebugMsg || type == QtInfoMsg) return;
        // What the offscreen platform and the test environment say anyway.
        if (text.startsWith(QLatin1String("This plugin does not support")) ||
            text.startsWith(QLatin1String("QStandardPaths:"))) {
            return;
        }
        messages().append(text);
    }
    QtMessageHandler previous_;
};

}  // namespace theme_probe
