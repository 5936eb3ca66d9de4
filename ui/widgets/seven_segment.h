#pragma once
// A seven-segment display drawn to scale; unlit segments keep their shape in a dim
// colour, the way a real display reads. It only shows the text it is given.

#include <QColor>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <array>
#include <optional>
#include <string_view>

class QPainter;

namespace ui {

class SevenSegmentDisplay : public QWidget {
    Q_OBJECT

  public:
    // Geometry in digit units: a digit is 1 wide.
    static constexpr double DIGIT_H = 1.9;
    static constexpr double T = 0.19;  // segment thickness
    static constexpr double GAP = 0.035;
    static constexpr double ADVANCE = 1.3;
    static constexpr double COLON_ADVANCE = 0.62;
    static constexpr double MARGIN = 0.12;
    static constexpr int PREFERRED_PX = 34;
    static constexpr int MINIMUM_PX = 12;

    struct Glyph {
        char ch;
        std::string_view lit;
    };
    static constexpr std::array<Glyph, 12> SEGMENTS{{{'0', "abcdef"},
                                                     {'1', "bc"},
                                                     {'2', "abdeg"},
                                                     {'3', "abcdg"},
                                                     {'4', "bcfg"},
                                                     {'5', "acdfg"},
                                                     {'6', "acdefg"},
                                                     {'7', "abc"},
                                                     {'8', "abcdefg"},
                                                     {'9', "abcdfg"},
                                                     {'-', "g"},
                                                     {' ', ""}}};

    explicit SevenSegmentDisplay(const QString& text = {}, QWidget* parent = nullptr);

    // A null text counts as empty. An unchanged text does not repaint.
    void set_text(const QString& text);
    QString text() const { return text_; }
    void set_colors(const QColor& on, const QColor& off,
                    const std::optional<QColor>& bg = std::nullopt);
    QColor on_color() const { return on_; }
    QColor off_color() const { return off_; }
    QColor background_color() const { return bg_; }

    // Lit segments ("a".."g") of a character; empty for anything not in SEGMENTS.
    static std::string_view lit_segments(QChar ch);
    // Total advance of a text, in digit units.
    static double advance(const QString& text);
    // Text plus margins, in digit units.
    static QSizeF natural_size(const QString& text);

    // Paints the display as it would fill a widget of the given size.
    void draw(QPainter& painter, QSizeF size) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString text_;
    QColor on_;
    QColor off_;
    QColor bg_;
};

}  // namespace ui
