#pragma once
// The one dark look of the program: Fusion, a palette built from the colour
// tokens, and the style sheet "dark.qss" with the tokens filled in.
//
// The style sheet and the icons are compiled into the program as Qt resources
// under ":/theme", so the build tree, an installed copy and run.sh all find them.
// Inside the sheet, "@ICONS" stands for the icons folder ":/theme/icons", so
// url(@ICONS/check.svg) names a bundled icon; "@" + a token name (for example
// @TEXT_DIM or @MONO) stands for the token's value.

#include <QApplication>
#include <QIcon>
#include <QPalette>
#include <QString>

#include "ui/theme/palette.h"

namespace ui::theme {

inline constexpr char THEME_DIR[] = ":/theme";
inline constexpr char ICONS_DIR[] = ":/theme/icons";

// "dark.qss" with "@ICONS" and every token substituted. Empty (and a warning on
// the log) when the sheet cannot be read: the window then keeps Fusion and the
// palette, which is still usable.
QString load_qss();

// The substitution load_qss applies, on any text: "@ICONS" becomes icons_dir
// with forward slashes, then every "@" + token name becomes the token's value,
// longest names first. A name only counts as a whole word, so "@TEXTURE" or
// "@foo" stay as they are.
QString expand_qss(const QString& sheet, const QString& icons_dir = QString::fromLatin1(ICONS_DIR));

// The application palette: the roles the dark look needs, the rest left to the style.
QPalette palette();

// Makes the style sheet look at a widget again after a property or object name
// it selects on has changed.
void repolish(QWidget* widget);

// Fusion, then the palette, then the style sheet. Call before any window exists.
void apply_theme(QApplication& app);

// The icon file `name` ("app.svg", "connect.svg", ...) of the icons folder; an
// empty icon when there is no such file.
QIcon icon(const QString& name);

}  // namespace ui::theme
