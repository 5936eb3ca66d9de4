// The dark theme: token substitution in the style sheet, the palette, what the
// sheet does to the object names the code relies on, and the bundled icons.

#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QToolButton>
#include <map>
#include <string>
#include <vector>

#include "tests/support/gui_app.h"
#include "tests/ui/theme_probe.h"
#include "ui/theme/theme.h"
#include "ui/widgets/vu_meter_parts.h"

namespace {

namespace theme = ui::theme;
using namespace theme_probe;

// Tests the dark theme at three levels: token substitution as plain string work, the colour tables
// compared with literal values, and what real widgets look like once the sheet is applied. The
// ThemeSubstitution tests call the theme functions directly. The tests on this fixture share one
// application, themed once before the first of them runs, so a test that changes the application's
// sheet has to put it back. Warnings caught during that setup are kept in a static list, and the
// test of the shipped sheet reads them later.
class Theme : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        WarningTrap trap;
        theme::apply_theme(support::gui_app());
        // Qt parses the sheet at the first polish and only warns when it cannot.
        QPushButton probe;
        probe.ensurePolished();
        // Taken only after the probe is polished: taken straight after apply_theme, the list would
        // miss a parse warning raised by that first polish.
        apply_warnings() = trap.take();
    }
    // Returns a reference to a function-local static, so the list filled in SetUpTestSuite is the
    // same one a later test reads, although each test gets its own fixture object.
    static QStringList& apply_warnings() {
        static QStringList list;
        return list;
    }
};

// ---- Substitution ---------------------------------------------------------

TEST(ThemeSubstitution, ReplacesTokensWholeAndLongestFirst) {
    const QString mono = QString::fromLatin1(theme::MONO);
    struct Case {
        const char* in;
        QString out;
    };
    // Each input goes through one expand_qss call. If TEXT were replaced first, "@TEXT_DIM" would
    // come out as "#dfe4ec_DIM"; if a prefix were enough, "@TEXTURE" would become "#dfe4ecURE". In
    // "@@TEXT" the first sign has no name after it and stays, while the second starts a token.
    const std::vector<Case> cases = {
        // A name that begins a longer one never eats part of it.
        {"@TEXT_DIM", "#8d95a5"},
        {"@TEXT", "#dfe4ec"},
        {"a{color:@TEXT;border:@TEXT_DIM}", "a{color:#dfe4ec;border:#8d95a5}"},
        {"@TEXT_DIM @TEXT @TEXT_INV", "#8d95a5 #dfe4ec #0d0f13"},
        {"@OK/@OK_HOVER", "#3fb950/#4fd162"},
        {"@VU_FACE @VU_FACE_GLOW @VU_FACE_EDGE @VU_FACE_DARK", "#f3ab21 #ffd76a #8a4c07 #2a1502"},
        {"@ACCENT,@ACCENT_HOVER,@ACCENT_DIM", "#4c8dff,#6ba0ff,#2f5fb0"},
        {"@ERR @ERR_HOVER", "#f2564a #ff6f63"},
        {"@SEG_UTC_ON @SEG_ON @SEG_UTC_OFF @SEG_OFF", "#4cd9ff #ff9d2e #111b21 #1e1915"},
        // Tokens defined as another token's value.
        {"@VU_LAMP_RX", "#3fb950"},
        {"@VU_LAMP_TX", "#e5484d"},
        {"font-family: @MONO;", "font-family: " + mono + ";"},
        // Words that are not tokens stay as they are.
        {"@media @foo @text @ICONSET", "@media @foo @text @ICONSET"},
        {"@TEXTURE @OKAY @BG_05", "@TEXTURE @OKAY @BG_05"},
        {"@ @@TEXT x@", "@ @#dfe4ec x@"},
        {"no tokens at all", "no tokens at all"},
        {"", ""},
    };
    for (const Case& c : cases) {
        // The folder matters even though no case uses @ICONS by itself: were "@ICONSET" matched by
        // its beginning, it would turn into ":/iconsET". The input is streamed so that a failure
        // names its case.
        EXPECT_EQ(s(theme::expand_qss(QString::fromUtf8(c.in), ":/icons")), s(c.out)) << c.in;
    }
}

TEST(ThemeSubstitution, IconsBecomeTheFolderWithForwardSlashes) {
    // Leaving out the second argument selects the bundled folder, :/theme/icons.
    EXPECT_EQ(s(theme::expand_qss("image: url(@ICONS/check.svg);")),
              "image: url(:/theme/icons/check.svg);");
    // Backslashes must be turned round because a style sheet reads them as escapes. Two urls in
    // one string show that each occurrence is replaced, not just the first.
    EXPECT_EQ(s(theme::expand_qss("url(@ICONS/a.svg) url(@ICONS/b.svg)", "C:\\Prog\\theme\\icons")),
              "url(C:/Prog/theme/icons/a.svg) url(C:/Prog/theme/icons/b.svg)");
    // A folder whose name looks like a token is not substituted a second time.
    EXPECT_EQ(s(theme::expand_qss("@ICONS/x", "/opt/TEXT")), "/opt/TEXT/x");
}

// The colours as the look defines them, written out here rather than read back
// from palette.h, so that a drifted value in the code cannot pass for the reference.
TEST(ThemeSubstitution, TokensBandsAndFixedShadesHaveTheirDefinedValues) {
    // One row ties three things together: the literal value, the constant that C++ code uses, and
    // the result of expanding the token in a sheet. A new or changed token needs its row here as
    // well.
    struct Token {
        const char* name;
        const char* value;
        const char* constant;  // what the widgets read
    };
    const std::vector<Token> tokens = {
        {"BG_0", "#14161b", theme::BG_0},
        {"BG_1", "#1b1e25", theme::BG_1},
        {"BG_2", "#232730", theme::BG_2},
        {"BG_3", "#2d323d", theme::BG_3},
        {"BORDER", "#353b47", theme::BORDER},
        {"TEXT", "#dfe4ec", theme::TEXT},
        {"TEXT_DIM", "#8d95a5", theme::TEXT_DIM},
        {"TEXT_INV", "#0d0f13", theme::TEXT_INV},
        {"ACCENT", "#4c8dff", theme::ACCENT},
        {"ACCENT_HOVER", "#6ba0ff", theme::ACCENT_HOVER},
        {"ACCENT_DIM", "#2f5fb0", theme::ACCENT_DIM},
        {"OK", "#3fb950", theme::OK},
        {"OK_HOVER", "#4fd162", theme::OK_HOVER},
        {"WARN", "#d9a333", theme::WARN},
        {"ERR", "#f2564a", theme::ERR},
        {"ERR_HOVER", "#ff6f63", theme::ERR_HOVER},
        {"TX", "#e5484d", theme::TX},
        {"VU_LAMP_RX", "#3fb950", theme::VU_LAMP_RX},
        {"VU_LAMP_TX", "#e5484d", theme::VU_LAMP_TX},
        {"SEG_BG", "#0d0f13", theme::SEG_BG},
        {"SEG_ON", "#ff9d2e", theme::SEG_ON},
        {"SEG_OFF", "#1e1915", theme::SEG_OFF},
        {"SEG_UTC_ON", "#4cd9ff", theme::SEG_UTC_ON},
        {"SEG_UTC_OFF", "#111b21", theme::SEG_UTC_OFF},
        {"VU_BEZEL", "#1d1f24", theme::VU_BEZEL},
        {"VU_BEZEL_HI", "#4a4f5a", theme::VU_BEZEL_HI},
        {"VU_BEZEL_LO", "#0b0c0f", theme::VU_BEZEL_LO},
        {"VU_SCREW", "#8a8f99", theme::VU_SCREW},
        {"VU_FACE_GLOW", "#ffd76a", theme::VU_FACE_GLOW},
        {"VU_FACE", "#f3ab21", theme::VU_FACE},
        {"VU_FACE_EDGE", "#8a4c07", theme::VU_FACE_EDGE},
        {"VU_FACE_DARK", "#2a1502", theme::VU_FACE_DARK},
        {"VU_SCALE", "#160f04", theme::VU_SCALE},
        {"VU_SCALE_DIM", "#4a3208", theme::VU_SCALE_DIM},
        {"VU_NEEDLE", "#120c03", theme::VU_NEEDLE},
        {"VU_NEEDLE_SHADOW", "#6b3c05", theme::VU_NEEDLE_SHADOW},
        {"VU_RED", "#d81f1f", theme::VU_RED},
        {"VU_GLASS", "#ffffff", theme::VU_GLASS},
        {"MONO", "'DejaVu Sans Mono', 'Liberation Mono', Consolas, monospace", theme::MONO},
    };
    // The sheet's table holds exactly these names, each once, with these values.
    std::map<std::string, std::string> listed;
    for (const auto& t : theme::TOKENS) {
        // emplace reports false when the key is already there. Without this check a duplicate
        // would go unnoticed, since the map simply keeps the first value.
        EXPECT_TRUE(listed.emplace(t.name, t.value).second) << "listed twice: " << t.name;
    }
    std::map<std::string, std::string> defined;
    for (const Token& t : tokens) {
        defined.emplace(t.name, t.value);
        EXPECT_STREQ(t.constant, t.value) << t.name;
        // The token is set between "x:" and ";" so that both of its ends are tested: "x:@BG_0;"
        // has to give exactly "x:#14161b;".
        EXPECT_EQ(s(theme::expand_qss(QStringLiteral("x:@%1;").arg(QLatin1String(t.name)))),
                  std::string("x:") + t.value + ";")
            << t.name;
    }
    // Comparing whole maps works in both directions: it fails for a name missing from TOKENS and
    // also for an extra one, which the loop over the expected rows cannot notice.
    EXPECT_EQ(listed, defined);

    const std::map<std::string, std::string> bands = {
        {"160m", "#8f7ae5"}, {"80m", "#e5787a"}, {"60m", "#e59a55"}, {"40m", "#d9c04a"},
        {"30m", "#8fd94a"},  {"20m", "#3fb950"}, {"17m", "#3fb9a5"}, {"15m", "#4cb2ff"},
        {"12m", "#4c8dff"},  {"10m", "#8f7aff"}, {"6m", "#d97ae5"},  {"2m", "#e57ab9"},
        {"70cm", "#e5a07a"},
    };
    // Copied into a std::map of plain strings, so the comparison does not depend on the order in
    // which BAND_COLORS is iterated.
    std::map<std::string, std::string> coded;
    for (auto it = theme::BAND_COLORS.cbegin(); it != theme::BAND_COLORS.cend(); ++it) {
        coded.emplace(s(it.key()), s(it.value()));
    }
    EXPECT_EQ(coded, bands);

    // Two shades of the meter that are no tokens: the pivot cap's highlight and the
    // unlit PEAK lamp.
    const auto& vu = ui::vu_detail::colors();
    EXPECT_EQ(s(vu.cap_hi.name()), "#5a4a2c");
    EXPECT_EQ(s(vu.peak_off.name()), "#5c1a0a");
}

// ---- The shipped sheet ------------------------------------------------------

TEST_F(Theme, LoadedSheetHasNoTokenLeftAndOnlyBundledUrls) {
    // A file that cannot be opened gives an empty string, which the assertion below turns into a
    // clear message instead of a run of confusing later failures.
    const QString raw = [] {
        QFile f(QStringLiteral(":/theme/dark.qss"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }();
    ASSERT_FALSE(raw.isEmpty()) << "dark.qss is not among the resources";
    // Proves that the unexpanded sheet does use the icon token, so the url checks further down
    // really exercise its substitution.
    EXPECT_TRUE(raw.contains(QLatin1String("@ICONS")));

    const QString qss = theme::load_qss();
    ASSERT_FALSE(qss.isEmpty());
    EXPECT_EQ(s(qApp->styleSheet()), s(qss));
    // Unknown names pass through expand_qss unchanged, so a misspelt token such as "@BG_9" would
    // still be in the result and match here.
    static const QRegularExpression leftover(QStringLiteral(R"(@[A-Za-z_]\w*)"));
    const auto m = leftover.match(qss);
    EXPECT_FALSE(m.hasMatch()) << "unknown token " << s(m.captured());

    // Accepts single, double or no quotes around the path; the first capture is the path without
    // them.
    static const QRegularExpression url(QStringLiteral(R"re(url\(\s*["']?([^"')]+)["']?\s*\))re"));
    int urls = 0;
    for (auto it = url.globalMatch(qss); it.hasNext(); ++urls) {
        const QString path = it.next().captured(1);
        EXPECT_TRUE(path.startsWith(QLatin1String(":/theme/icons/"))) << s(path);
        EXPECT_TRUE(QFile::exists(path)) << "missing icon " << s(path);
    }
    // With no match the loop body never runs and its checks pass unseen, so the count has to be
    // above zero.
    EXPECT_GT(urls, 0);
    EXPECT_TRUE(apply_warnings().isEmpty()) << s(apply_warnings().join('\n'));
}

TEST_F(Theme, PaletteSetsTheListedRolesOnly) {
    const QPalette p = theme::palette();
    const QPalette::ColorGroup all[] = {QPalette::Active, QPalette::Inactive};
    const std::vector<std::pair<QPalette::ColorRole, const char*>> roles = {
        {QPalette::Window, theme::BG_0},
        {QPalette::WindowText, theme::TEXT},
        {QPalette::Base, theme::BG_1},
        {QPalette::AlternateBase, theme::BG_2},
        {QPalette::Text, theme::TEXT},
        {QPalette::Button, theme::BG_2},
        {QPalette::ButtonText, theme::TEXT},
        {QPalette::BrightText, theme::ERR},
        {QPalette::Highlight, theme::ACCENT_DIM},
        {QPalette::HighlightedText, theme::TEXT},
        {QPalette::ToolTipBase, theme::BG_2},
        {QPalette::ToolTipText, theme::TEXT},
        {QPalette::Link, theme::ACCENT},
        {QPalette::PlaceholderText, theme::TEXT_DIM},
    };
    for (auto group : all) {
        for (const auto& [role, token] : roles) {
            // QColor::name() gives "#rrggbb" in lower case, so the constants must be written in
            // that form for this string comparison to hold. Active and Inactive must agree, which
            // keeps the colours steady when a window loses focus.
            EXPECT_EQ(s(p.color(group, role).name()), token) << group << " " << role;
        }
    }
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        EXPECT_EQ(s(p.color(QPalette::Disabled, role).name()), theme::TEXT_DIM) << role;
    }
    for (auto role : {QPalette::Light, QPalette::Mid, QPalette::Dark, QPalette::Shadow}) {
        // isBrushSet tells a role that was set explicitly from one that merely has a default
        // colour, which comparing colours could not do.
        EXPECT_FALSE(p.isBrushSet(QPalette::Active, role)) << role;
    }
}

TEST_F(Theme, ApplyThemeUsesFusionAndThePalette) {
    EXPECT_EQ(s(QApplication::palette().color(QPalette::Window).name()), theme::BG_0);
    // While a sheet is set, the application's style is the sheet's wrapper, without a name.
    const QString sheet = qApp->styleSheet();
    qApp->setStyleSheet(QString());
    EXPECT_EQ(s(QApplication::style()->name().toLower()), "fusion");
    // The check before this is an EXPECT, which lets the test go on after a failure, so the sheet
    // is restored either way. Otherwise later tests would render unstyled widgets.
    qApp->setStyleSheet(sheet);
}

// Solid block glyphs make the text colour the most frequent one after the background.
TEST_F(Theme, LabelTextColourFollowsTheEnabledState) {
    for (bool enabled : {true, false}) {
        // U+2588 fills its whole character cell, so six of them at 40 px give a large area of pure
        // text colour with few blended edge pixels.
        QLabel label(QString(6, QChar(0x2588)));
        QFont font = label.font();
        font.setPixelSize(40);
        label.setFont(font);
        label.setEnabled(enabled);
        label.adjustSize();
        EXPECT_EQ(s(dominant(render(label), {QString::fromLatin1(theme::BG_0)})),
                  enabled ? theme::TEXT : theme::TEXT_DIM)
            << (enabled ? "enabled" : "disabled");
    }
}

TEST_F(Theme, NamedButtonsShowTheirBackgrounds) {
    struct Case {
        const char* name;
        bool checked;
        const char* background;
    };
    const std::vector<Case> cases = {
        {"", false, theme::BG_2},
        {"hangup", false, theme::ERR},
        {"ptt", false, theme::OK},
        {"primary", false, theme::ACCENT},
        // Held in, push-to-talk shows that the station transmits.
        {"ptt", true, theme::TX},
    };
    for (const Case& c : cases) {
        QPushButton button;
        button.setObjectName(QString::fromLatin1(c.name));
        // Must come before setChecked, which has no effect on a button that is not checkable. Only
        // the case that is held in becomes checkable.
        button.setCheckable(c.checked);
        button.setChecked(c.checked);
        button.resize(80, 32);
        EXPECT_EQ(s(dominant(render(button))), c.background)
            << "'" << c.name << "'" << (c.checked ? " checked" : "");
    }
}

// The code switches these by object name or property and re-polishes; each
// pair must actually look different.
TEST_F(Theme, SwitchedNamesLookDistinct) {
    // Changing an object name or a dynamic property does not restyle a widget that is already
    // polished; it takes an unpolish and a polish for the sheet's selectors to be matched again.
    const auto repolish = [](QWidget& w) {
        w.style()->unpolish(&w);
        w.style()->polish(&w);
    };

    QToolButton tool;
    tool.setText(QStringLiteral("Connect"));
    tool.resize(110, 32);
    tool.setObjectName(QStringLiteral("btn_connect"));
    repolish(tool);
    const QImage connect = render(tool);
    tool.setObjectName(QStringLiteral("btn_disconnect"));
    repolish(tool);
    const QImage disconnect = render(tool);
    // Widget, text and size are the same in both images, so only the object name can account for a
    // difference.
    EXPECT_NE(connect, disconnect);

    QLabel timer(QStringLiteral("01:01"));
    timer.setObjectName(QStringLiteral("ptt_timer"));
    timer.resize(80, 30);
    timer.setProperty("tx", QStringLiteral("false"));
    repolish(timer);
    const QImage idle = render(timer);
    // Copied before the property changes, because the next polish replaces the label's palette.
    const QColor idle_text = timer.palette().color(QPalette::WindowText);
    timer.setProperty("tx", QStringLiteral("true"));
    repolish(timer);
    EXPECT_NE(idle, render(timer));
    EXPECT_EQ(s(timer.palette().color(QPalette::WindowText).name()), theme::TX);
    // Without this, a sheet that gave the timer the TX colour in both states would still pass the
    // check above.
    EXPECT_NE(s(idle_text.name()), theme::TX);

    QLabel hint(QStringLiteral("Explanation"));
    hint.setObjectName(QStringLiteral("hint"));
    // The name is set before the first polish, so no repolish is needed; this applies the sheet
    // without showing the label.
    hint.ensurePolished();
    EXPECT_EQ(s(hint.palette().color(QPalette::WindowText).name()), theme::TEXT_DIM);

    QLabel badge(QStringLiteral("NAT :5199"));
    badge.setObjectName(QStringLiteral("badge"));
    badge.resize(90, 22);
    EXPECT_EQ(s(dominant(render(badge))), theme::BG_3);
}

// ---- Icons ------------------------------------------------------------------

TEST_F(Theme, IconsLoadAndRender) {
    for (const char* name : {"app.svg", "connect.svg", "disconnect.svg", "refresh.svg"}) {
        const QIcon icon = theme::icon(QString::fromLatin1(name));
        ASSERT_FALSE(icon.isNull()) << name;
        const QPixmap pixmap = icon.pixmap(32, 32);
        ASSERT_FALSE(pixmap.isNull()) << name;
        const Histogram h = histogram(pixmap.toImage().convertToFormat(QImage::Format_ARGB32));
        int opaque = 0;
        for (int n : h.count) opaque += n;
        // A pixmap can be non-null and still empty, so the pixels are counted: more than 32 are
        // required, out of 1024 for a 32 by 32 icon at scale 1.
        EXPECT_GT(opaque, 32) << name;
    }
    // An unknown or empty name has to give a null icon, so callers can detect it with isNull().
    EXPECT_TRUE(theme::icon(QStringLiteral("no-such-icon.svg")).isNull());
    EXPECT_TRUE(theme::icon(QString()).isNull());
}

}  // namespace
