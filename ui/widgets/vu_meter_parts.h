#pragma once
// What the VU meter's drawing files share: its colours and two small helpers.

#include <QColor>
#include <QFont>

#include "ui/theme/palette.h"

namespace ui::vu_detail {

struct Colors {
    QColor bezel{theme::VU_BEZEL};
    QColor bezel_hi{theme::VU_BEZEL_HI};
    QColor bezel_lo{theme::VU_BEZEL_LO};
    QColor face_glow{theme::VU_FACE_GLOW};
    QColor face{theme::VU_FACE};
    QColor face_edge{theme::VU_FACE_EDGE};
    QColor face_dark{theme::VU_FACE_DARK};
    QColor scale{theme::VU_SCALE};
    QColor scale_dim{theme::VU_SCALE_DIM};
    QColor needle{theme::VU_NEEDLE};
    QColor needle_shadow{theme::VU_NEEDLE_SHADOW};
    QColor red{theme::VU_RED};
    QColor lamp_rx{theme::VU_LAMP_RX};
    QColor lamp_tx{theme::VU_LAMP_TX};
    QColor glass{theme::VU_GLASS};
    // Two fixed shades of the meter alone, not style-sheet tokens: the pivot cap's
    // brass highlight and the unlit PEAK lamp. Deriving them from VU_FACE_EDGE and
    // VU_RED looked close but gave other colours.
    QColor cap_hi{QStringLiteral("#5a4a2c")};
    QColor peak_off{QStringLiteral("#5c1a0a")};
};

inline const Colors& colors() {
    static const Colors c;
    return c;
}

inline QColor with_alpha(QColor c, int alpha) {
    c.setAlpha(alpha);
    return c;
}

inline QFont sized_font(QFont f, double point_size, bool bold) {
    f.setPointSizeF(point_size);
    f.setBold(bold);
    return f;
}

}  // namespace ui::vu_detail
