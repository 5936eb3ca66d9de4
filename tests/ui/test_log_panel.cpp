// The log panel: UTC stamps, the line bound, literal text, the Clear button.

#include "tests/support/gui_app.h"
#include "tests/ui/ui_test_util.h"
#include "ui/panels/log_panel.h"

#include <gtest/gtest.h>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimeZone>

namespace {

// The application must exist before the panel member is built.
struct WithApp {
    WithApp() { support::gui_app(); }
};

// The private base is there for construction order: C++ builds base classes before data members,
// so gui_app() has run by the time panel is constructed. SetUp() would be too late, since it runs
// after the members exist.
class LogPanelTest : public ::testing::Test, private WithApp {
  protected:
    void SetUp() override {
        // The lambda reads now on each call, so a test moves the clock by assigning now before it
        // appends.
        panel.set_clock([this] { return now; });
    }
    // One entry per text block of the document. A line separator inside a message does not begin a
    // new block, so such a message still counts as one line.
    QStringList lines() const {
        QStringList out;
        for (QTextBlock b = panel.view()->document()->begin(); b.isValid(); b = b.next())
            out.append(b.text());
        return out;
    }

    QDateTime now{QDate(2024, 5, 1), QTime(12, 0, 0), Qt::UTC};
    ui::LogPanel panel;
};

TEST_F(LogPanelTest, StampsEachLineWithTheUtcTimeCutToTheSecond) {
    struct Case {
        QDateTime at;
        const char* stamp;
    };
    // The fractions show that time is cut and not rounded: 09:05:07.999 at UTC+2 must give
    // 07:05:07, not 07:05:08.
    const Case cases[] = {
        {QDateTime(QDate(2024, 5, 1), QTime(23, 59, 59, 900), Qt::UTC), "23:59:59"},
        {QDateTime(QDate(2024, 5, 1), QTime(0, 0, 0, 0), Qt::UTC), "00:00:00"},
        // A local time is logged as UTC (UTC+2 here).
        {QDateTime(QDate(2024, 5, 1), QTime(9, 5, 7, 999), Qt::OffsetFromUTC, 2 * 3600),
         "07:05:07"},
    };
    for (const Case& c : cases) {
        now = c.at;
        panel.append(QStringLiteral("QSO with EA1AAA"));
    }
    EXPECT_EQ(lines(), (QStringList{"23:59:59  QSO with EA1AAA", "00:00:00  QSO with EA1AAA",
                                    "07:05:07  QSO with EA1AAA"}));
}

TEST_F(LogPanelTest, KeepsTheLast500Lines) {
    for (int i = 1; i <= 501; ++i) panel.append(QStringLiteral("line %1").arg(i));
    const QStringList l = lines();
    ASSERT_EQ(l.size(), ui::LogPanel::MAX_LINES);
    EXPECT_EQ(l.first(), "12:00:00  line 2");
    EXPECT_EQ(l.last(), "12:00:00  line 501");
}

TEST_F(LogPanelTest, OutsideTextIsNeverReadAsMarkup) {
    const QString hostile =
        QStringLiteral("<b>EA1AAA</b> &amp; <img src=\"x\"><a href=\"y\">z</a>");
    panel.append(hostile);
    panel.append(QStringLiteral("two\nlines"));
    const QStringList l = lines();
    ASSERT_EQ(l.size(), 2);
    EXPECT_EQ(l[0], "12:00:00  " + hostile);
    // A line break inside one text stays within its own log line.
    EXPECT_EQ(l[1], QStringLiteral("12:00:00  two") + QChar(QChar::LineSeparator) + "lines");
    // toHtml() writes literal angle brackets as entities. A raw tag from the message could
    // therefore show up here only if the panel had parsed the text as markup.
    const QString html = panel.view()->toHtml();
    EXPECT_FALSE(html.contains(QStringLiteral("<img")));
    EXPECT_FALSE(html.contains(QStringLiteral("<b>")));
    EXPECT_FALSE(html.contains(QStringLiteral("<a href")));
}

TEST_F(LogPanelTest, ClearButtonEmptiesTheLogAndTheBoundStillHolds) {
    EXPECT_EQ(panel.view()->objectName(), "qso_log");
    EXPECT_TRUE(panel.view()->isReadOnly());
    EXPECT_EQ(panel.clear_button()->text(), "Clear");
    panel.append(QStringLiteral("first"));
    panel.clear_button()->click();
    EXPECT_TRUE(panel.view()->document()->isEmpty());
    // Numbering starts at 0, so of the 520 lines the first 20 (0 to 19) drop out and "again 20"
    // leads.
    for (int i = 0; i < 520; ++i) panel.append(QStringLiteral("again %1").arg(i));
    EXPECT_EQ(lines().size(), ui::LogPanel::MAX_LINES);
    EXPECT_EQ(lines().first(), "12:00:00  again 20");
}

TEST_F(LogPanelTest, RelabelsOnLanguageChange) {
    test_util::MarkTranslator mark;
    QCoreApplication::installTranslator(&mark);
    // Qt passes a language change on to widgets through events, so these must be handled before
    // the labels are compared.
    test_util::settle();
    EXPECT_EQ(panel.clear_button()->text(), test_util::MarkTranslator::MARK + "Clear");
    EXPECT_EQ(panel.title(), test_util::MarkTranslator::MARK + "Log");
    QCoreApplication::removeTranslator(&mark);
    test_util::settle();
    EXPECT_EQ(panel.clear_button()->text(), "Clear");
}

}  // namespace
