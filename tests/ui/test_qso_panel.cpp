// The QSO panel: push-to-talk and its time limit, state badge, information view,
// chat, the logbook button, language changes, and its look while transmitting.

#include "tests/support/gui_app.h"
#include "tests/ui/ui_test_util.h"
#include "ui/languages.h"
#include "ui/panels/qso_panel.h"
#include "ui/theme/palette.h"
#include "ui/theme/theme.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <functional>
#include <memory>

using test_util::MarkTranslator;
using test_util::settle;

namespace {

// Drives one panel through its public calls, its buttons and its signals, and checks both what a
// user would see and what the signals announce. A fixture owns the panel and a millisecond
// variable that serves as the panel's clock, so a test moves time by assignment and then waits for
// the panel's real timer to notice. Some tests read the information view's document back line by
// line, others install a marking translator, and the last ones render the themed panel to an image
// and count pixels of given colours. A translator belongs to the application and not to the panel,
// so tests that install one restore the untranslated texts before the next test runs.
const QString TX_COLOUR = QString::fromLatin1(ui::theme::TX);

// GoogleTest builds a new fixture object for each test, so a test starts with its own shown,
// inactive panel and with the clock at 0.
class QsoPanelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Qt aborts when a widget is constructed before the application object exists, so this
        // call has to come before the panel is made.
        support::gui_app();
        panel = std::make_unique<ui::QsoPanel>();
        // The lambda reads the member each time it is called, so assigning `now` in a test changes
        // the panel's time without any sleeping. It captures `this`, so the panel must not outlive
        // the fixture.
        panel->set_clock([this] { return now; });
        // At 520 pixels the logbook button still shares the PTT's row; the narrow dock test uses
        // the same figure as its wide case.
        panel->resize(520, 560);
        panel->show();
        settle();
    }

    // The transmission timer runs on real time (200 ms), the clock it reads
    // does not: wait, bounded, for the label to catch up.
    bool timer_reads(const QString& text) {
        // qWaitFor processes events while it polls, which is what lets the panel's timer fire. It
        // returns as soon as the text matches, so a label that already reads `text` passes at
        // once. The limit of 2000 ms leaves room for about ten ticks of 200 ms.
        return QTest::qWaitFor([&] { return panel->timer_label()->text() == text; }, 2000);
    }
    // An unset property would give an empty string here, so comparing with "false" also proves
    // that the panel has set the property and not merely left it out.
    QString tx_property() const { return panel->timer_label()->property("tx").toString(); }

    // In milliseconds. Declared before the panel, so it is destroyed after it and the clock lambda
    // has a live variable for as long as the panel exists.
    qint64 now = 0;
    std::unique_ptr<ui::QsoPanel> panel;
};

TEST_F(QsoPanelTest, StartsInactiveWithTheStyleSheetNames) {
    EXPECT_EQ(panel->badge()->text(), "Idle");
    EXPECT_EQ(panel->peer_label()->text(), QStringLiteral("\u2014"));
    EXPECT_EQ(panel->timer_label()->text(), "00:00");
    EXPECT_EQ(tx_property(), "false");
    EXPECT_FALSE(panel->info_view()->isVisible());
    EXPECT_TRUE(panel->ptt_button()->isCheckable());
    EXPECT_EQ(panel->ptt_button()->text(), "PTT");

    // An empty name means that no object name is checked for that widget. The last column marks
    // the widgets that must follow set_active() in both directions; a false there makes no claim,
    // so the labels, views and logbook button are left out of the enabled checks.
    const struct {
        QWidget* widget;
        const char* name;
        bool enabled_by_set_active;
    } widgets[] = {
        {panel->ptt_button(), "ptt", true},
        {panel->hangup_button(), "hangup", true},
        {panel->chat_input(), "", true},
        {panel->send_button(), "primary", true},
        {panel->log_button(), "log_contact", false},
        {panel->badge(), "badge", false},
        {panel->timer_label(), "ptt_timer", false},
        {panel->info_view(), "qso_info", false},
        {panel->log_view(), "qso_log", false},
    };
    // Both directions are tested: the first loop runs with the panel active, the second after it
    // is made inactive again.
    panel->set_active(true);
    for (const auto& w : widgets) {
        if (*w.name) {
            EXPECT_EQ(w.widget->objectName(), QString::fromLatin1(w.name));
        }
        if (w.enabled_by_set_active) {
            EXPECT_TRUE(w.widget->isEnabled()) << w.name;
        }
    }
    panel->set_active(false);
    for (const auto& w : widgets) {
        if (w.enabled_by_set_active) {
            EXPECT_FALSE(w.widget->isEnabled()) << w.name;
        }
    }
    // Outside texts in the labels are never read as markup.
    EXPECT_EQ(panel->peer_label()->textFormat(), Qt::PlainText);
    EXPECT_EQ(panel->badge()->textFormat(), Qt::PlainText);
    // The information view takes no share of the splitter's growth; the chat does.
    auto* splitter = qobject_cast<QSplitter*>(panel->log_view()->parentWidget());
    // qobject_cast gives null if the chat log's parent is not a splitter, and the assertion stops
    // the test before the pointer is used.
    ASSERT_NE(splitter, nullptr);
    // In a vertical splitter index 0 is the top, so this fixes the information view above the chat
    // log.
    EXPECT_EQ(splitter->widget(0), panel->info_view());
    EXPECT_EQ(splitter->orientation(), Qt::Vertical);
}

// Walks through a single transmission that stays below the limit, checking the label at moments on
// either side of a change of second or minute.
TEST_F(QsoPanelTest, TimerCountsWholeSecondsFromThePress) {
    panel->set_active(true);
    now = 50'000;  // the clock's own origin means nothing: counting starts at the press
    // A spy records only what is emitted after its construction, so it must exist before the
    // click.
    QSignalSpy toggles(panel.get(), &ui::QsoPanel::pttToggled);
    panel->ptt_button()->click();
    ASSERT_EQ(toggles.count(), 1);
    EXPECT_TRUE(toggles.at(0).at(0).toBool());
    EXPECT_EQ(panel->ptt_button()->text(), "TRANSMITTING");
    EXPECT_EQ(panel->timer_label()->text(), "00:00");
    EXPECT_EQ(tx_property(), "true");

    // Milliseconds are cut off, not rounded: 59'999 still shows 00:59, and 61'900 is 61 whole
    // seconds, shown as 01:01. The last entry is one millisecond short of three minutes, where the
    // PTT must still be down.
    const struct {
        qint64 elapsed;
        const char* shown;
    } steps[] = {
        {999, "00:00"}, {1'000, "00:01"}, {59'999, "00:59"}, {61'900, "01:01"}, {179'999, "02:59"},
    };
    for (const auto& s : steps) {
        // The press happened at 50'000, so that start is added to each elapsed time; for 61'900
        // the clock reads 111'900.
        now = 50'000 + s.elapsed;
        EXPECT_TRUE(timer_reads(QString::fromLatin1(s.shown)))
            << s.elapsed << " ms shows " << panel->timer_label()->text().toStdString();
        EXPECT_TRUE(panel->ptt_button()->isChecked()) << s.elapsed;
    }
    // The ticks only refresh the label. The one signal is still that of the press, so a listener
    // is not told again while the transmission runs.
    EXPECT_EQ(toggles.count(), 1);
}

// Lets the clock reach the limit without touching the button, then checks that the panel releases,
// announces it once, stops its timer and can be pressed again.
TEST_F(QsoPanelTest, ThreeMinutesReleasesThePttByItself) {
    panel->set_active(true);
    panel->ptt_button()->click();
    now = 61'000;
    // Shows that the count is really running before the clock jumps to the limit. The press was at
    // 0, so the clock value is also the elapsed time.
    ASSERT_TRUE(timer_reads("01:01"));
    // Created after the press, so the first signal it holds is the release.
    QSignalSpy toggles(panel.get(), &ui::QsoPanel::pttToggled);
    // The clock is set to exactly the limit and stays there, so reaching it has to be enough; a
    // panel that waited for the limit to be exceeded would fail. The cast makes the multiplication
    // 64 bits wide, like the clock.
    now = qint64(ui::QsoPanel::TX_LIMIT) * 1000;
    ASSERT_TRUE(QTest::qWaitFor([&] { return toggles.count() > 0; }, 2000));
    ASSERT_EQ(toggles.count(), 1);
    EXPECT_FALSE(toggles.at(0).at(0).toBool());
    EXPECT_FALSE(panel->ptt_button()->isChecked());
    EXPECT_EQ(panel->ptt_button()->text(), "PTT");
    EXPECT_EQ(panel->timer_label()->text(), "00:00");
    EXPECT_EQ(tx_property(), "false");
    // The timer has stopped: nothing more happens while the clock runs on.
    now += 600'000;
    // Three tick periods with events being processed give a timer that was left running the chance
    // to fire and show itself in the count or the label.
    QTest::qWait(3 * ui::QsoPanel::TX_TICK_MS);
    EXPECT_EQ(toggles.count(), 1);
    EXPECT_EQ(panel->timer_label()->text(), "00:00");

    // A new press starts a new three minutes.
    panel->ptt_button()->click();
    // The new press takes the current clock as its start, so only the two seconds added here count
    // and the 600 seconds that passed between the transmissions do not.
    now += 2'000;
    EXPECT_TRUE(timer_reads("00:02"));
    EXPECT_TRUE(panel->ptt_button()->isChecked());
}

// Runs the same transmission once for each way of ending it and expects the same outcome: one
// pttToggled(false), the resting text, the label back at zero and the property back at "false".
TEST_F(QsoPanelTest, EveryWayOfStoppingReleasesAndAnnouncesIt) {
    // `stays_active` tells whether the panel is still in a QSO afterwards. It decides both whether
    // the PTT remains enabled and which text the badge must show.
    const struct {
        const char* name;
        std::function<void(ui::QsoPanel&)> stop;
        bool stays_active;
    } ways[] = {
        {"release_ptt", [](ui::QsoPanel& p) { p.release_ptt(); }, true},
        {"second click", [](ui::QsoPanel& p) { p.ptt_button()->click(); }, true},
        {"setChecked", [](ui::QsoPanel& p) { p.ptt_button()->setChecked(false); }, true},
        {"clear", [](ui::QsoPanel& p) { p.clear(); }, true},
        {"set_active(false)", [](ui::QsoPanel& p) { p.set_active(false); }, false},
    };
    for (const auto& w : ways) {
        // Needed in each round, because the round before ended with set_active(false), which
        // disables the PTT and puts the badge back to "Idle".
        panel->set_active(true);
        panel->set_state("Connected", QString::fromLatin1(ui::theme::OK));
        // Checking the button from code must start a transmission just as a click does, since the
        // label is expected to count from here.
        panel->ptt_button()->setChecked(true);
        // The clock is not reset between rounds: the second press happens at 5'000 and is read at
        // 10'000, which again gives 00:05.
        now += 5'000;
        ASSERT_TRUE(timer_reads("00:05")) << w.name;
        // A new spy for each round, made after the press, so that exactly one entry is expected
        // and it is the release.
        QSignalSpy toggles(panel.get(), &ui::QsoPanel::pttToggled);
        w.stop(*panel);
        ASSERT_EQ(toggles.count(), 1) << w.name;
        EXPECT_FALSE(toggles.at(0).at(0).toBool()) << w.name;
        EXPECT_EQ(panel->ptt_button()->text(), "PTT") << w.name;
        EXPECT_EQ(panel->timer_label()->text(), "00:00") << w.name;
        EXPECT_EQ(tx_property(), "false") << w.name;
        EXPECT_EQ(panel->ptt_button()->isEnabled(), w.stays_active) << w.name;
        // clear() ends the transmission but not the QSO, so the badge keeps "Connected". Only
        // making the panel inactive brings back "Idle".
        EXPECT_EQ(panel->badge()->text(), w.stays_active ? "Connected" : "Idle") << w.name;
        // Releasing what is already released announces nothing.
        panel->release_ptt();
        // For the first four ways this is the first time the round makes the panel inactive. The
        // PTT is already up by then, so no second release may be announced.
        panel->set_active(false);
        EXPECT_EQ(toggles.count(), 1) << w.name;
    }
}

// Follows the badge's colour through a given colour, none, an invalid one and the inactive state,
// reading it from the palette and not from a rendered image.
TEST_F(QsoPanelTest, StateBadgeTakesTheGivenColourOrItsOwn) {
    const QColor ok(QString::fromLatin1(ui::theme::OK));
    const QColor dim(QString::fromLatin1(ui::theme::TEXT_DIM));
    const auto colour = [&] {
        // Makes sure that style settings still pending on the label have been applied before its
        // palette is read.
        panel->badge()->ensurePolished();
        return panel->badge()->palette().color(QPalette::WindowText);
    };
    EXPECT_EQ(colour(), dim);  // "Idle"

    panel->set_active(true);
    panel->set_state("Connected", QString::fromLatin1(ui::theme::OK));
    EXPECT_EQ(panel->badge()->text(), "Connected");
    EXPECT_EQ(colour(), ok);
    // Without a colour argument the badge must drop the green of the state before and not carry it
    // over to the new text.
    panel->set_state("Calling…");
    EXPECT_EQ(panel->badge()->text(), "Calling…");
    EXPECT_NE(colour(), ok);
    // Something that is no colour does not reach the style sheet.
    panel->set_state("Odd", "red; background: white");
    EXPECT_NE(colour(), QColor(Qt::red));
    // The colour does not travel through a style sheet on the label, so a string with extra
    // declarations after a semicolon has nowhere to take effect.
    EXPECT_EQ(panel->badge()->styleSheet(), QString());

    panel->set_active(false);
    EXPECT_EQ(panel->badge()->text(), "Idle");
    EXPECT_EQ(colour(), dim);
}

// Text made only of blanks counts as empty and gives the dash, while markup characters come
// through unchanged. clear() leads to the same dash as an empty name.
TEST_F(QsoPanelTest, PeerLabelShowsADashWhenEmpty) {
    const struct {
        const char* in;
        QString shown;
    } cases[] = {
        {"EA4RCM-R", "EA4RCM-R"},
        {"", QStringLiteral("\u2014")},
        {"   ", QStringLiteral("\u2014")},
        {"<b>EA1</b> &amp;", "<b>EA1</b> &amp;"},
    };
    for (const auto& c : cases) {
        panel->set_peer(QString::fromUtf8(c.in));
        EXPECT_EQ(panel->peer_label()->text(), c.shown) << c.in;
    }
    panel->set_peer("EA4RCM-R");
    panel->clear();
    EXPECT_EQ(panel->peer_label()->text(), QStringLiteral("\u2014"));
}

// The information view's lines as shown, with whether each is bold in the TX colour.
struct ShownLine {
    QString text;
    bool talker;
};

// Reads the rendered document back into lines. The text comes from the block, the talker mark from
// its fragments. A fragment is a run of characters with one format and may begin, end or continue
// across a line separator, so the second pass counts separators character by character to know
// which line it is on.
QList<ShownLine> shown_lines(QTextEdit* view) {
    QList<ShownLine> out;
    const QColor tx(TX_COLOUR);
    // Lines are joined with <br>: one block, lines split at the line separator.
    for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next()) {
        QList<ShownLine> lines;
        QString text = b.text();
        // Non-breaking spaces count as ordinary ones here, so the expected texts in the tests can
        // be typed with plain spaces and still check the indent.
        text.replace(QChar::Nbsp, QLatin1Char(' '));
        for (const QString& l : text.split(QChar::LineSeparator)) lines.append({l, false});
        // Lives outside the fragment loop, because a line may consist of several fragments and the
        // count has to carry on from one to the next.
        int line = 0;
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            const QTextCharFormat fmt = f.charFormat();
            // Colour and weight are both required, so text that is only bold or only coloured does
            // not count as marked. 700 is bold on Qt 6's weight scale.
            const bool marked = fmt.foreground().color() == tx && fmt.fontWeight() == 700;
            for (const QChar ch : f.text()) {
                if (ch == QChar::LineSeparator) {
                    ++line;
                    continue;
                }
                // One marked character is enough to mark the line. For "*IBERIA*  Madrid" followed
                // by the arrow line, the separator moves `line` from 0 to 1 and the marked
                // characters then set lines[1].
                if (marked && line < lines.size()) lines[line].talker = true;
            }
        }
        out.append(lines);
    }
    return out;
}

// Feeds raw texts to set_info() and compares the lines read back by shown_lines(), then checks
// that blank text and clear() both hide and empty the view.
TEST_F(QsoPanelTest, InformationTextIsShownLiterallyWithTheTalkerMarked) {
    QTextEdit* info = panel->info_view();
    // A line is the talker's when the arrow is its first text after blanks or a tab; an arrow
    // further along does not count. A newline at the end adds no empty line, and "\r\n" and a lone
    // "\r" each make one break, so the last case has three lines.
    const struct {
        const char* name;
        QString in;
        QList<ShownLine> shown;
    } cases[] = {
        {"talker keeps its indent", "  -> EA4ABC", {{"  -> EA4ABC", true}}},
        {"conference list",
         "*IBERIA*  Madrid\n  -> EA1AAA  Oviedo\n     EB2BBB  Bilbao\n",
         {{"*IBERIA*  Madrid", false},
          {"  -> EA1AAA  Oviedo", true},
          {"     EB2BBB  Bilbao", false}}},
        {"markup stays text",
         "<b>bold?</b> & \"quoted\" 'single' &amp;",
         {{"<b>bold?</b> & \"quoted\" 'single' &amp;", false}}},
        {"arrow not at the start", "EA1AAA -> EB2BBB", {{"EA1AAA -> EB2BBB", false}}},
        {"tab before the arrow", "\t->EA3CCC <x>", {{"\t->EA3CCC <x>", true}}},
        {"carriage returns",
         "Line one\r\n  -> EA1AAA\rend",
         {{"Line one", false}, {"  -> EA1AAA", true}, {"end", false}}},
    };
    for (const auto& c : cases) {
        panel->set_info(c.in);
        EXPECT_TRUE(info->isVisible()) << c.name;
        const QList<ShownLine> lines = shown_lines(info);
        // Has to stop the test on a mismatch, since the loop below uses the same index for both
        // lists.
        ASSERT_EQ(lines.size(), c.shown.size()) << c.name;
        for (int i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].text, c.shown[i].text) << c.name << " line " << i;
            EXPECT_EQ(lines[i].talker, c.shown[i].talker) << c.name << " line " << i;
        }
    }

    for (const char* blank : {"", "   ", "\n \t\r\n"}) {
        // Puts text back before each blank string, so that the view really has something to hide
        // and empty in each round.
        panel->set_info("  -> EA4ABC");
        ASSERT_TRUE(info->isVisible());
        panel->set_info(QString::fromLatin1(blank));
        EXPECT_FALSE(info->isVisible()) << '"' << blank << '"';
        EXPECT_TRUE(info->document()->toPlainText().isEmpty()) << '"' << blank << '"';
    }
    panel->set_info("*IBERIA*");
    panel->clear();
    EXPECT_FALSE(info->isVisible());
    EXPECT_TRUE(info->document()->toPlainText().isEmpty());
}

// Sends through the Return key and through the button in turn, with text and with blanks, to show
// that both ways follow the same rules.
TEST_F(QsoPanelTest, ChatSendsTrimmedLinesOnly) {
    panel->set_active(true);
    QSignalSpy sent(panel.get(), &ui::QsoPanel::chatSent);
    QLineEdit* input = panel->chat_input();
    const struct {
        const char* typed;
        bool by_enter;
        const char* sent;  // nullptr: nothing sent, input kept
    } cases[] = {
        {"  hola, 73  ", true, "hola, 73"},
        {"QRZ?", false, "QRZ?"},
        {"   ", true, nullptr},
        {"\t ", false, nullptr},
        {"", true, nullptr},
    };
    for (const auto& c : cases) {
        input->setText(QString::fromUtf8(c.typed));
        // Forgets the signals of the rounds before, so that entry 0 below belongs to this input.
        sent.clear();
        if (c.by_enter)
            QTest::keyClick(input, Qt::Key_Return);
        else
            panel->send_button()->click();
        // A sent message empties the input. Input of blanks only is not sent and stays exactly as
        // typed, its blanks included.
        if (c.sent) {
            ASSERT_EQ(sent.count(), 1) << c.typed;
            EXPECT_EQ(sent.at(0).at(0).toString(), QString::fromUtf8(c.sent));
            EXPECT_EQ(input->text(), QString());
        } else {
            EXPECT_EQ(sent.count(), 0) << '"' << c.typed << '"';
            EXPECT_EQ(input->text(), QString::fromUtf8(c.typed));
        }
    }
}

TEST_F(QsoPanelTest, ChatLogShowsLinesAsPlainText) {
    panel->append_log("EA1AAA: <b>hola</b> & 73");
    panel->append_log("EB2BBB: two\nlines");
    panel->append_log("EA1AAA: bye");
    // The pointer is used again after clear() below, so the test also relies on the view emptying
    // its document and not replacing it.
    QTextDocument* doc = panel->log_view()->document();
    // One message is one block, whatever it contains. The newline inside the second message
    // becomes the separator U+2028 within its block; as a paragraph break it would make the count
    // four.
    ASSERT_EQ(doc->blockCount(), 3);
    EXPECT_EQ(doc->findBlockByNumber(0).text(), "EA1AAA: <b>hola</b> & 73");
    EXPECT_EQ(doc->findBlockByNumber(1).text(), QStringLiteral("EB2BBB: two\u2028lines"));
    // Had the tags been read as markup, the word between them would be a bold fragment, so the
    // weight of each fragment is checked as well as the text.
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            EXPECT_NE(it.fragment().charFormat().fontWeight(), QFont::Bold);
    panel->clear();
    EXPECT_TRUE(doc->toPlainText().isEmpty());
}

// Checks the two request signals and, with them, which calls enable the logbook button and which
// leave it alone.
TEST_F(QsoPanelTest, ButtonsAnnounceTheirRequests) {
    QSignalSpy hangups(panel.get(), &ui::QsoPanel::hangupRequested);
    QSignalSpy logs(panel.get(), &ui::QsoPanel::logRequested);
    QPushButton* log = panel->log_button();
    EXPECT_EQ(log->toolTip(), "Open a logbook entry for this QSO");
    EXPECT_EQ(log->text(), "Log this contact");

    // The logbook button follows only its own switch.
    EXPECT_FALSE(log->isEnabled());
    panel->set_active(true);
    EXPECT_FALSE(log->isEnabled());
    panel->set_log_enabled(true);
    panel->set_active(false);
    panel->clear();
    // Neither set_active(false) nor clear() takes back the switch set above, so a contact can
    // still be logged once the QSO is over.
    EXPECT_TRUE(log->isEnabled());
    log->click();
    EXPECT_EQ(logs.count(), 1);
    panel->set_log_enabled(false);
    // In Qt, click() on a disabled button does nothing, so the count must stay at one.
    log->click();
    EXPECT_EQ(logs.count(), 1);

    panel->set_active(true);
    panel->hangup_button()->click();
    EXPECT_EQ(hangups.count(), 1);
    EXPECT_EQ(logs.count(), 1);
}

// Takes the panel from wide to narrow and back, and checks where the logbook button lands and that
// no control is cut off.
TEST_F(QsoPanelTest, NarrowDockMovesTheLogbookButtonToItsOwnLine) {
    QPushButton* ptt = panel->ptt_button();
    QPushButton* log = panel->log_button();
    // Measures the top edge in window coordinates, so that widgets can be compared even when they
    // do not share a parent.
    const auto row_of = [](QWidget* w) { return w->mapTo(w->window(), QPoint(0, 0)).y(); };
    // The window's first arrangement gives the QSO dock about 320 pixels.
    for (int width : {520, 320, 270, 520}) {
        // The closing 520 shows that the move is undone: the button must return to the PTT's row
        // when there is room again.
        panel->resize(width, 560);
        settle();
        const bool wide = width >= 520;
        EXPECT_EQ(row_of(log) == row_of(ptt), wide) << width;
        for (QWidget* w : {static_cast<QWidget*>(ptt), static_cast<QWidget*>(log),
                           static_cast<QWidget*>(panel->hangup_button()),
                           static_cast<QWidget*>(panel->timer_label())}) {
            // A widget narrower than its size hint would cut its text, so each must get at least
            // that width at each size tried.
            EXPECT_GE(w->width(), w->sizeHint().width())
                << width << " " << w->objectName().toStdString();
            // right() is the last column inside the widget, so in a panel 320 pixels wide it may
            // be 314 at most.
            EXPECT_LE(w->geometry().right(), panel->width() - 6) << width;
        }
        if (!wide) {
            EXPECT_GT(row_of(log), ptt->geometry().bottom()) << width;
            // The information view's parent is the splitter, so the button's line has to lie
            // completely between the PTT and the splitter's top edge.
            EXPECT_LT(log->geometry().bottom(), panel->info_view()->parentWidget()->y()) << width;
        }
    }
    // On a small screen the dock can be narrower still, rather than the window wider.
    EXPECT_LE(panel->minimumSizeHint().width(), 180);
}

TEST_F(QsoPanelTest, DisabledWindowDuringAQsoKeepsTheStateOnLanguageChange) {
    QWidget dock;
    // The parent owns the panel and deletes it when `dock` goes out of scope, so no delete is
    // needed.
    auto* inside = new ui::QsoPanel(&dock);
    inside->set_active(true);
    inside->set_state("Connected", QString::fromLatin1(ui::theme::OK));
    // A modal dialog or a busy window disables everything in it.
    dock.setEnabled(false);
    // isEnabled() is false as soon as an ancestor is disabled, although set_active(true) still
    // stands. The panel therefore cannot tell from its buttons whether a QSO is running, which the
    // retranslation below would reveal.
    ASSERT_FALSE(inside->ptt_button()->isEnabled());
    inside->retranslate();
    EXPECT_EQ(inside->badge()->text(), "Connected");

    dock.setEnabled(true);
    inside->set_active(false);
    // The opposite case: the window is enabled but the panel is inactive, so retranslating
    // replaces even a state text that was just set with "Idle".
    inside->set_state("Connected");
    inside->retranslate();
    EXPECT_EQ(inside->badge()->text(), "Idle");
}

// Switches the marking translator on and off, idle and in mid-transmission, and checks that texts
// follow the language while the pressed button and the QSO's state stay as they were.
TEST_F(QsoPanelTest, LanguageChangeKeepsWhatThePanelShows) {
    const QString m = MarkTranslator::MARK;
    EXPECT_EQ(panel->ptt_button()->toolTip(),
              "Push to talk — or hold the space bar while no text field has the focus");
    EXPECT_EQ(panel->timer_label()->toolTip(), "Transmission time — 3 minutes maximum");

    MarkTranslator mark;
    QCoreApplication::installTranslator(&mark);
    // Widgets learn of a new translator through language change events, so these must be processed
    // before the texts are read.
    settle();
    // Inactive: the badge says "Idle" in the new language.
    EXPECT_EQ(panel->badge()->text(), m + "Idle");
    EXPECT_EQ(panel->ptt_button()->text(), m + "PTT");

    panel->set_active(true);
    // The state text comes from the caller, already translated, so the test adds the mark itself.
    panel->set_state(m + "Connected", QString::fromLatin1(ui::theme::OK));
    panel->ptt_button()->click();
    QCoreApplication::removeTranslator(&mark);
    settle();
    // The text must follow the button's checked state when it is set anew; falling back to "PTT"
    // here would hide that the station is on the air.
    EXPECT_EQ(panel->ptt_button()->text(), "TRANSMITTING");
    QCoreApplication::installTranslator(&mark);
    settle();
    EXPECT_EQ(panel->ptt_button()->text(), m + "TRANSMITTING");
    EXPECT_TRUE(panel->ptt_button()->isChecked());
    // A running QSO's state is the flow's to set, not "Idle".
    EXPECT_EQ(panel->badge()->text(), m + "Connected");
    EXPECT_EQ(panel->hangup_button()->text(), m + "Hang up");
    EXPECT_EQ(panel->send_button()->text(), m + "Send");
    EXPECT_EQ(panel->log_button()->text(), m + "Log this contact");
    EXPECT_EQ(panel->log_button()->toolTip(), m + "Open a logbook entry for this QSO");
    EXPECT_EQ(panel->chat_input()->placeholderText(), m + "Chat message…");
    EXPECT_EQ(panel->timer_label()->toolTip(), m + "Transmission time — 3 minutes maximum");
    EXPECT_EQ(panel->ptt_button()->toolTip(),
              m + "Push to talk — or hold the space bar while no text field has the focus");
    // After the language change the release, too, has to use the new language's text.
    panel->release_ptt();
    EXPECT_EQ(panel->ptt_button()->text(), m + "PTT");
    // Taken out again so that the tests that follow find the untranslated texts.
    QCoreApplication::removeTranslator(&mark);
    settle();
}

// How many pixels of a widget's area in the shot lie close to `colour`.
int pixels_near(const QImage& img, const QWidget* top, const QWidget* w, QRect local,
                const QString& colour, int tolerance = 24) {
    // The image shows all of `top`, so the widget's own rectangle is first moved into the
    // coordinates of `top`.
    return test_util::pixels_near(img, QRect(w->mapTo(top, local.topLeft()), local.size()), colour,
                                  tolerance);
}

int pixels_near(const QImage& img, const QWidget* top, const QWidget* w, const QString& colour,
                int tolerance = 24) {
    return pixels_near(img, top, w, w->rect(), colour, tolerance);
}

// The rectangle of one line of the information view, in the view's coordinates.
QRect info_line(QTextEdit* view, int line) {
    // Relies on the text being a single block, as its lines are joined with line breaks. The
    // layout counts lines as drawn, so `line` matches the line of the text only while none is
    // wrapped, and the result holds while the view is not scrolled.
    const QTextBlock block = view->document()->begin();
    const QTextLayout* layout = block.layout();
    // An empty rectangle tells the caller that there is no such line.
    if (!layout || line >= layout->lineCount()) return {};
    // A line's rectangle is relative to its layout; adding the layout's position puts it in
    // document coordinates, and the offset below adds the frame around the viewport.
    const QRectF r = layout->lineAt(line).rect().translated(layout->position());
    const QPoint offset = view->viewport()->mapTo(view, QPoint(0, 0));
    return r.toAlignedRect().translated(offset);
}

// Adds the real theme and real catalogues to the fixture, for tests that depend on true text
// widths and drawn colours.
class QsoPanelShots : public QsoPanelTest {
  protected:
    void SetUp() override {
        ui::theme::apply_theme(support::gui_app());
        ui::set_translations_dir(QString());
        // Comes last because it builds and shows the panel, which should have the theme from the
        // start.
        QsoPanelTest::SetUp();
    }
    void TearDown() override {
        // The language was installed on the application, so without this a test that ends in
        // Spanish would pass it on to the next one.
        ui::install_translator(support::gui_app(), QStringLiteral("en"));
        settle();
    }
};

// Searches, for each language, the narrowest panel in which the logbook button still shares the
// PTT's row, and checks along the way that the longer transmitting text fits there too.
TEST_F(QsoPanelShots, TransmittingFitsWhereverTheLogbookButtonSharesTheRow) {
    QPushButton* ptt = panel->ptt_button();
    QPushButton* log = panel->log_button();
    // The buttons differ in height here: the same row is overlapping rows.
    const auto shares_row = [&] { return log->geometry().top() <= ptt->geometry().bottom(); };
    panel->set_active(true);
    panel->set_log_enabled(true);
    // Where the logbook button shares the row, every button of the row shows
    // its whole text, idle and transmitting. (Narrower than the three others,
    // the buttons give way.)
    const auto check = [&](int width, const char* lang) {
        // Taken before the PTT is pressed, as the reference: going from the short text to the long
        // one must not move the logbook button to another line.
        const bool in_row = shares_row();
        for (bool on : {false, true}) {
            ptt->setChecked(on);
            settle();
            EXPECT_EQ(shares_row(), in_row) << lang << " " << width;
            if (!in_row) continue;
            for (QWidget* w : {static_cast<QWidget*>(ptt), static_cast<QWidget*>(log),
                               static_cast<QWidget*>(panel->hangup_button())})
                EXPECT_GE(w->width(), w->sizeHint().width())
                    << lang << " " << width << " " << w->objectName().toStdString()
                    << (on ? " transmitting" : " idle");
        }
        // Leaves the PTT released, so that the next width is again judged from the idle state.
        ptt->setChecked(false);
        settle();
        return in_row;
    };
    int narrowest_en = 0;
    for (const char* lang : {"en", "es"}) {
        ASSERT_TRUE(ui::install_translator(support::gui_app(), QString::fromLatin1(lang)));
        settle();
        int narrowest = 0;
        // Goes down from 560 to 260 in steps of 2, which makes 151 widths for each language.
        for (int width = 560; width >= 260; width -= 2) {
            panel->resize(width, 560);
            settle();
            // Widths only decrease, so the last one stored is the narrowest at which the button
            // still shared the row.
            if (check(width, lang)) narrowest = width;
        }
        ASSERT_GT(narrowest, 0) << lang;
        // English comes first, so the zero test keeps its value and ignores the Spanish one.
        if (!narrowest_en) narrowest_en = narrowest;
    }
    // The language changing without a resize places the button anew.
    panel->resize(narrowest_en, 560);
    settle();
    ASSERT_TRUE(ui::install_translator(support::gui_app(), QStringLiteral("en")));
    settle();
    // At this width English only just fits in the row. Coming from Spanish with the size
    // unchanged, the button must be back in the row because of the new texts alone.
    EXPECT_TRUE(check(narrowest_en, "en after es"));
    ASSERT_TRUE(ui::install_translator(support::gui_app(), QStringLiteral("es")));
    settle();
    // The returned placement is not asserted, since Spanish texts may need another line at this
    // width. The expectations inside `check` still apply.
    check(narrowest_en, "es after en");
}

// Renders a complete, transmitting panel in each language, saves the image for viewing and checks
// the colours of its main parts.
TEST_F(QsoPanelShots, ConnectedWhileTransmittingInEnglishAndSpanish) {
    const QString dir = QStringLiteral(PARLONET_BINARY_DIR "/screenshots");
    ASSERT_TRUE(QDir().mkpath(dir));
    const struct {
        const char* lang;
        const char* state;
        const char* file;
    } shots[] = {
        {"en", "Connected", "qso_panel_en.png"},
        {"es", "Conectado", "qso_panel_es.png"},
    };
    for (const auto& s : shots) {
        ASSERT_TRUE(ui::install_translator(support::gui_app(), QString::fromLatin1(s.lang)));
        settle();
        // Empties the log and information left by the round before and releases its PTT, so that
        // the setChecked(true) below is a real press again.
        panel->clear();
        panel->set_active(true);
        panel->set_log_enabled(true);
        panel->set_peer("*IBERIA* — Iberian link");
        panel->set_state(QString::fromLatin1(s.state), QString::fromLatin1(ui::theme::OK));
        panel->set_info(
            "*IBERIA*  Iberian link  (4 users)\n"
            "     EA1AAA  Oviedo\n"
            "  -> EA4ABC  Madrid\n"
            "     CT1XYZ  Lisboa");
        panel->append_log("EA1AAA: Good morning from Oviedo");
        panel->append_log("EA4ABC: QSL, 59 here, <op> Ana");
        panel->append_log("CT1XYZ: 73 to all");
        now = 1'000'000;
        panel->ptt_button()->setChecked(true);
        // 83'400 ms are 83 whole seconds, that is 1 minute and 23 seconds, hence the 01:23 awaited
        // below.
        now += 83'400;
        ASSERT_TRUE(timer_reads("01:23")) << s.lang;
        settle();
        const QImage img = panel->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        EXPECT_TRUE(img.save(dir + "/" + s.file)) << s.file;
        // The grab is in device pixels: at a ratio of 2, a panel of 520 by 560 gives an image of
        // 1040 by 1120.
        EXPECT_EQ(img.size(), panel->size() * panel->devicePixelRatio());

        const QWidget* top = panel.get();
        QPushButton* ptt = panel->ptt_button();
        // The pressed PTT in the transmit colour, not its resting green.
        const int ptt_area = ptt->width() * ptt->height();
        // More than half of the button must be close to the colour, so coloured text or a border
        // alone would not satisfy it.
        EXPECT_GT(pixels_near(img, top, ptt, ui::theme::TX, 12), ptt_area / 2) << s.lang;
        EXPECT_EQ(pixels_near(img, top, ptt, ui::theme::OK, 12), 0) << s.lang;
        // Hang-up keeps its own red, distinct from the transmit colour.
        EXPECT_GT(pixels_near(img, top, panel->hangup_button(), ui::theme::ERR, 8), 100) << s.lang;
        // The badge's text in the OK colour; the timer in the transmit colour.
        EXPECT_GT(pixels_near(img, top, panel->badge(), ui::theme::OK, 40), 8) << s.lang;
        // Thin text has smoothed edges that blend with the background, so the tolerance is wide
        // and a few matching pixels are enough.
        EXPECT_GT(pixels_near(img, top, panel->timer_label(), ui::theme::TX, 40), 8) << s.lang;
        // Only the talker's line of the information view is drawn in the transmit colour.
        QTextEdit* info = panel->info_view();
        ASSERT_TRUE(info->isVisible());
        for (int line = 0; line < 4; ++line) {
            const QRect r = info_line(info, line);
            ASSERT_FALSE(r.isEmpty()) << line;
            const int red = pixels_near(img, top, info, r, TX_COLOUR, 40);
            if (line == 2)
                EXPECT_GT(red, 20) << s.lang;
            else
                EXPECT_EQ(red, 0) << s.lang << " line " << line;
            // Finding the background colour as well shows that the rectangle really lies on the
            // view, so a count of 0 above was not taken somewhere else.
            EXPECT_GT(pixels_near(img, top, info, r, ui::theme::BG_2, 4), 0) << line;
        }
        // The chat lines carry text.
        EXPECT_GT(pixels_near(img, top, panel->log_view(), ui::theme::TEXT, 60), 40) << s.lang;
    }
}

}  // namespace
