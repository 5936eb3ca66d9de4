/*
 * Applies the dark look to the application and supplies its icons. apply_theme sets the Fusion
 * style, a palette built from the colour tokens and the style sheet, which load_qss reads from
 * disk. On the way expand_qss replaces "@" names in the sheet, first the icon directory and then
 * the tokens, both through substitute.
 */
#include "ui/theme/theme.h"

#include <QStyle>
#include <QWidget>

#include <QColor>
#include <QFile>
#include <QList>
#include <QPair>
#include <algorithm>

namespace ui::theme {

namespace {

using Names = QList<QPair<QString, QString>>;

bool is_word_char(QChar c) {
    return c.isLetterOrNumber() || c == u'_';
}

// One pass over the text: at each "@", the first name of `names` that follows it
// as a whole word is replaced by its value; anything else is copied as it is.
QString substitute(const QString& text, const Names& names) {
    QString out;
    // A quarter extra, as values may be longer than the names they replace.
    out.reserve(text.size() + text.size() / 4);
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype at = text.indexOf(u'@', i);
        if (at < 0) {
            out += QStringView(text).mid(i);
            break;
        }
        out += QStringView(text).mid(i, at - i);
        const QStringView rest = QStringView(text).mid(at + 1);
        const QPair<QString, QString>* hit = nullptr;
        for (const auto& name : names) {
            if (!rest.startsWith(name.first)) continue;
            // The name must end here: "@TEXTURE" is not TEXT followed by "URE".
            if (rest.size() > name.first.size() && is_word_char(rest[name.first.size()])) continue;
            hit = &name;
            break;
        }
        if (hit) {
            out += hit->second;
            // Continues behind the name in the source text, so an inserted value is not searched
            // again in this pass.
            i = at + 1 + hit->first.size();
        } else {
            out += u'@';
            // Only the "@" is passed over, so "@@TEXT" still yields "@#dfe4ec".
            i = at + 1;
        }
    }
    return out;
}

// The token table, longest names first: a name that begins another one (TEXT in
// TEXT_DIM, OK in OK_HOVER) must never be tried before it.
const Names& tokens_longest_first() {
    // Built and sorted on the first call, then shared by later ones.
    static const Names names = [] {
        Names list;
        for (const Token& t : TOKENS) {
            list.append({QString::fromLatin1(t.name), QString::fromLatin1(t.value)});
        }
        std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
            return a.first.size() > b.first.size();
        });
        return list;
    }();
    return names;
}

}  // namespace

QString expand_qss(const QString& sheet, const QString& icons_dir) {
    QString dir = icons_dir;
    // Style sheets treat a backslash as an escape, so a Windows path would break; Qt takes forward
    // slashes on every platform.
    dir.replace(u'\\', u'/');
    const QString with_icons = substitute(sheet, {{QStringLiteral("ICONS"), dir}});
    return substitute(with_icons, tokens_longest_first());
}

QString load_qss() {
    const QString path = QString::fromLatin1(THEME_DIR) + QStringLiteral("/dark.qss");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("theme: cannot read %s: %s", qPrintable(path), qPrintable(file.errorString()));
        // An unreadable sheet is not fatal: the program starts with just the style and the
        // palette.
        return {};
    }
    return expand_qss(QString::fromUtf8(file.readAll()));
}

QPalette palette() {
    const auto c = [](const char* token) { return QColor(QString::fromLatin1(token)); };
    QPalette p;
    p.setColor(QPalette::Window, c(BG_0));
    p.setColor(QPalette::WindowText, c(TEXT));
    p.setColor(QPalette::Base, c(BG_1));
    p.setColor(QPalette::AlternateBase, c(BG_2));
    p.setColor(QPalette::Text, c(TEXT));
    p.setColor(QPalette::Button, c(BG_2));
    p.setColor(QPalette::ButtonText, c(TEXT));
    p.setColor(QPalette::BrightText, c(ERR));
    p.setColor(QPalette::Highlight, c(ACCENT_DIM));
    p.setColor(QPalette::HighlightedText, c(TEXT));
    p.setColor(QPalette::ToolTipBase, c(BG_2));
    p.setColor(QPalette::ToolTipText, c(TEXT));
    p.setColor(QPalette::Link, c(ACCENT));
    p.setColor(QPalette::PlaceholderText, c(TEXT_DIM));
    // setColor without a group writes all groups, so the disabled colours have to come after the
    // general ones or they would be overwritten.
    p.setColor(QPalette::Disabled, QPalette::WindowText, c(TEXT_DIM));
    p.setColor(QPalette::Disabled, QPalette::Text, c(TEXT_DIM));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, c(TEXT_DIM));
    return p;
}

// Makes the style sheet rules be matched again, which Qt does not do by itself when a property
// used in a selector changes. The widget must not be null.
void repolish(QWidget* widget) {
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

void apply_theme(QApplication& app) {
    // Fusion draws from the palette on every platform, while native styles may ignore parts of it.
    app.setStyle(QStringLiteral("Fusion"));
    app.setPalette(palette());
    app.setStyleSheet(load_qss());
}

QIcon icon(const QString& name) {
    const QString path = QString::fromLatin1(ICONS_DIR) + u'/' + name;
    // The empty name is tested separately because the path would then be the icon directory
    // itself, which exists. Callers get a null icon for a missing file.
    if (name.isEmpty() || !QFile::exists(path)) return {};
    return QIcon(path);
}

}  // namespace ui::theme
