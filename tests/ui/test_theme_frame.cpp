// The themed frame of the window: dock title bars and dock tabs show whole
// letters, descenders included, at 100 % and 200 % scale; the menu bar's overflow
// button and the tab bar's scroll buttons are visible and carry arrows.

#include <gtest/gtest.h>

#include <QDialog>
#include <QDockWidget>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPainter>
#include <QProcess>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>

#include "tests/support/gui_app.h"
#include "tests/ui/theme_probe.h"
#include "tests/ui/ui_test_util.h"
#include "ui/theme/theme.h"

namespace {

namespace theme = ui::theme;
using namespace theme_probe;

// The window's frame in small: bottom docks tabbed with their tabs above them.
struct Frame {
    QMainWindow win;
    std::vector<QDockWidget*> docks;

    explicit Frame(const QStringList& titles, QSize size = QSize(900, 600),
                   QTabWidget::TabPosition tabs = QTabWidget::North) {
        win.setObjectName(QStringLiteral("ParlonetMainWindow"));
        auto* central = new QWidget;
        central->setFixedWidth(0);
        win.setCentralWidget(central);
        win.setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowNestedDocks |
                           QMainWindow::AllowTabbedDocks);
        win.setTabPosition(Qt::BottomDockWidgetArea, tabs);
        for (const QString& title : titles) {
            auto* dock = new QDockWidget(title, &win);
            dock->setObjectName("dock_" + title);
            auto* panel = new QLabel(title);
            panel->setObjectName("panel_" + title);
            dock->setWidget(panel);
            win.addDockWidget(Qt::BottomDockWidgetArea, dock);
            if (!docks.empty()) win.tabifyDockWidget(docks.back(), dock);
            docks.push_back(dock);
        }
        docks.front()->raise();
        win.resize(size);
        win.show();
        test_util::settle(10);
    }

    QTabBar* tab_bar() const {
        for (QTabBar* bar : win.findChildren<QTabBar*>()) {
            if (bar->isVisible() && bar->count() > 0) return bar;
        }
        return nullptr;
    }
};

// Pixels of the (nearly grey) text colours on the dark surfaces: light and without
// much hue, so that the blue accent line of a current tab does not count.
bool is_ink(QRgb p, int threshold) {
    const int spread =
        std::max({qRed(p), qGreen(p), qBlue(p)}) - std::min({qRed(p), qGreen(p), qBlue(p)});
    return qGray(p) >= threshold && spread < 48;
}

// Where a word's letters fall in an image: the foot of its first letter (the row of
// the baseline) and its lowest row, both in image rows; absent without ink.
struct Ink {
    int baseline_row = -1;
    int bottom_row = -1;
    int top_row = -1;
};

// `first_glyph_px` is the width of the word's first letter ("L", whose foot sits on
// the baseline) in image pixels.
std::optional<Ink> find_ink(const QImage& image, QRect area, int first_glyph_px, int threshold) {
    int left = -1;
    for (int x = area.left(); x <= area.right() && left < 0; ++x) {
        for (int y = area.top(); y <= area.bottom(); ++y) {
            if (is_ink(image.pixel(x, y), threshold)) {
                left = x;
                break;
            }
        }
    }
    if (left < 0) return std::nullopt;
    Ink ink;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = left; x <= area.right(); ++x) {
            if (!is_ink(image.pixel(x, y), threshold)) continue;
            if (ink.top_row < 0) ink.top_row = y;
            ink.bottom_row = y;
            if (x < left + first_glyph_px - 1) ink.baseline_row = y;
        }
    }
    return ink;
}

// How far below its baseline a word reaches when nothing clips it: the same text,
// font and device pixel ratio, drawn on a roomy image.
int free_descent(const QString& text, const QFont& font, qreal dpr, int threshold) {
    const QFontMetrics fm(font);
    const QSize logical(fm.horizontalAdvance(text) + 20, 3 * fm.height());
    QImage image(logical * dpr, QImage::Format_ARGB32);
    image.setDevicePixelRatio(dpr);
    image.fill(QColor(QString::fromLatin1(theme::BG_2)));
    {
        QPainter p(&image);
        p.setFont(font);
        p.setPen(QColor(QString::fromLatin1(theme::TEXT)));
        p.drawText(QPointF(10, fm.height() + fm.ascent()), text);
    }
    const int first = qCeil(fm.horizontalAdvance(text.left(1)) * dpr);
    const auto ink = find_ink(image, image.rect(), first, threshold);
    return ink ? ink->bottom_row - ink->baseline_row : -1;
}

// A word drawn in `area` of `image` shows whole: it lies inside the area and its
// descender ("g", "j") reaches as far below the baseline as in unclipped text.
void expect_whole_word(const QImage& image, QRect area, const QString& text, const QFont& font,
                       int threshold, const char* where) {
    const qreal dpr = image.devicePixelRatio();
    const int first = qCeil(QFontMetrics(font).horizontalAdvance(text.left(1)) * dpr);
    const auto ink = find_ink(image, area, first, threshold);
    ASSERT_TRUE(ink) << where << ": no text drawn";
    const int descent = free_descent(text, font, dpr, threshold);
    ASSERT_GT(descent, 0) << "the reference shows no descender";
    EXPECT_GE(ink->bottom_row - ink->baseline_row, descent)
        << where << ": the descender of \"" << s(text) << "\" is cut ("
        << ink->bottom_row - ink->baseline_row << " of " << descent << " px below the baseline)";
    EXPECT_GT(ink->top_row, area.top()) << where << ": text touches the top edge";
    EXPECT_LT(ink->bottom_row, area.bottom()) << where << ": text touches the bottom edge";
}

// The window grabbed at the screen's device pixel ratio.
QImage grab(QWidget& w) {
    return w.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

QRect device_rect(QRect logical, qreal dpr) {
    return {qFloor(logical.x() * dpr), qFloor(logical.y() * dpr), qFloor(logical.width() * dpr),
            qFloor(logical.height() * dpr)};
}

class ThemeFrame : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { theme::apply_theme(support::gui_app()); }
    void SetUp() override {
        // Set by the double-scale run below, which must really get its scale.
        const QByteArray dpr = qgetenv("PARLONET_EXPECT_DPR");
        if (!dpr.isEmpty()) {
            ASSERT_EQ(qApp->devicePixelRatio(), dpr.toDouble());
        }
    }
};

// Checks a word drawn by the style in `area` (in `owner`'s coordinates): the
// area is tall enough for the font with some padding, and the window shows the
// word whole. `ground` is the surface under the text.
void expect_word_fits(QWidget& owner, QRect area, const QString& text, const QFont& font,
                      const char* ground, const std::string& what) {
    const QFontMetrics fm(font);
    EXPECT_GE(area.height(), fm.ascent() + fm.descent() + 4)
        << what << ": " << area.height() << " px for a font " << fm.ascent() + fm.descent()
        << " px high";
    QWidget* window = owner.window();
    const QImage image = grab(*window);
    const QRect in_window(owner.mapTo(window, area.topLeft()), area.size());
    const int threshold = (qGray(QColor(QString::fromLatin1(ground)).rgb()) +
                           qGray(QColor(QString::fromLatin1(theme::TEXT)).rgb())) /
                          2;
    expect_whole_word(image, device_rect(in_window, image.devicePixelRatio()), text, font,
                      threshold, what.c_str());
}

TEST_F(ThemeFrame, DockTitleHoldsTheWholeWord) {
    for (const QString& title : {QStringLiteral("Logbook"), QStringLiteral("Reloj")}) {
        // A lone dock keeps its own title bar: what lies above the dock's content.
        Frame frame({title});
        QDockWidget* dock = frame.docks.front();
        const QRect bar(0, 0, dock->width() / 2, dock->widget()->geometry().top());
        expect_word_fits(*dock, bar, title, dock->font(), theme::BG_2, "dock title " + s(title));
    }
}

TEST_F(ThemeFrame, TabsHoldTheWholeWord) {
    const QStringList titles = {QStringLiteral("Logbook"), QStringLiteral("Reloj"),
                                QStringLiteral("APRS")};
    // The current tab has the full text colour, so each word is checked as the current one.
    const auto check_bar = [&](QTabBar* bar, const std::string& where) {
        ASSERT_TRUE(bar) << where;
        for (int i : {0, 1}) {
            bar->setCurrentIndex(i);
            test_util::settle(5);
            expect_word_fits(*bar, bar->tabRect(i), bar->tabText(i), bar->font(), theme::BG_1,
                             where + " tab " + s(bar->tabText(i)));
        }
    };
    // Dock tabs above their docks (the bottom area) and below them (Qt's default).
    for (const auto position : {QTabWidget::North, QTabWidget::South}) {
        Frame frame(titles, QSize(900, 600), position);
        check_bar(frame.tab_bar(), position == QTabWidget::North ? "dock (north)" : "dock (south)");
    }
    // The pages of a dialog.
    QDialog dialog;
    auto* tabs = new QTabWidget(&dialog);
    for (const QString& title : titles) tabs->addTab(new QWidget, title);
    (new QVBoxLayout(&dialog))->addWidget(tabs);
    dialog.resize(400, 200);
    dialog.show();
    test_util::settle(10);
    check_bar(tabs->tabBar(), "dialog");
}

TEST_F(ThemeFrame, MenuBarItemHoldsTheWholeWord) {
    Frame frame({QStringLiteral("APRS")});
    QMenuBar* bar = frame.win.menuBar();
    bar->addMenu(QStringLiteral("File"));
    QAction* logbook = bar->addMenu(QStringLiteral("Logbook"))->menuAction();
    test_util::settle(10);
    expect_word_fits(*bar, bar->actionGeometry(logbook), QStringLiteral("Logbook"), bar->font(),
                     theme::BG_1, "menu bar item");
}

// Pixels of a grab that stand out from its most frequent colour: an arrow or a
// glyph on a plain button.
int marks(const QImage& image) {
    const QColor ground(dominant(image));
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > 0 && std::abs(qGray(c.rgb()) - qGray(ground.rgb())) >= 60) ++n;
        }
    }
    return n;
}

// What a button shows: its grab, and how many of its device pixels an arrow needs
// at least (a small chevron of a few strokes).
void expect_arrow(QToolButton* button, const char* what) {
    ASSERT_TRUE(button) << what << " missing";
    EXPECT_TRUE(button->isVisible()) << what << " hidden";
    EXPECT_GE(button->width(), 12) << what;
    EXPECT_GE(button->height(), 12) << what;
    // What the window shows where the button is, backgrounds included.
    QWidget* window = button->window();
    const QImage whole = grab(*window);
    const qreal dpr = whole.devicePixelRatio();
    const QImage image =
        whole.copy(device_rect(QRect(button->mapTo(window, QPoint(0, 0)), button->size()), dpr));
    EXPECT_GE(marks(image), qRound(12 * dpr * dpr)) << what << " is drawn blank";
}

TEST_F(ThemeFrame, NarrowMenuBarShowsItsOverflowArrow) {
    Frame frame({QStringLiteral("Logbook")}, QSize(420, 300));
    for (const char* title :
         {"&File", "&View", "&Window", "&Logbook", "&APRS", "e&HamLog", "&Misc", "&Help"}) {
        frame.win.menuBar()->addMenu(QString::fromUtf8(title))->addAction(QStringLiteral("x"));
    }
    test_util::settle(10);
    auto* ext =
        frame.win.menuBar()->findChild<QToolButton*>(QStringLiteral("qt_menubar_ext_button"));
    expect_arrow(ext, "the menu bar's overflow button");
    // The button sits inside the bar, on its right.
    if (ext) {
        EXPECT_TRUE(frame.win.menuBar()->rect().contains(ext->geometry()))
            << ext->geometry().x() << "," << ext->geometry().y() << " " << ext->width() << "x"
            << ext->height() << " in " << frame.win.menuBar()->width() << "x"
            << frame.win.menuBar()->height();
        EXPECT_GT(ext->geometry().center().x(), frame.win.menuBar()->width() / 2);
    }
}

TEST_F(ThemeFrame, CrowdedDockTabsShowTheirScrollArrows) {
    QStringList titles;
    for (const char* t : {"Logbook", "eHamLog", "APRS", "APRS chat", "Log", "Clock", "Stations",
                          "Last heard", "QSO", "Levels"}) {
        titles << QString::fromLatin1(t);
    }
    Frame frame(titles, QSize(360, 400));
    QTabBar* bar = frame.tab_bar();
    ASSERT_TRUE(bar);
    ASSERT_EQ(bar->count(), titles.size());
    ASSERT_TRUE(bar->usesScrollButtons());
    // The tabs need more room than the bar has.
    ASSERT_GT(bar->tabRect(bar->count() - 1).right(), bar->width());
    std::vector<QToolButton*> shown;
    for (QToolButton* b : bar->findChildren<QToolButton*>()) {
        if (b->isVisible()) shown.push_back(b);
    }
    ASSERT_EQ(shown.size(), 2u) << "scroll buttons";
    for (QToolButton* b : shown) expect_arrow(b, s(b->objectName()).c_str());
    // Both sit inside the bar and leave the tabs some room.
    for (QToolButton* b : shown) EXPECT_TRUE(bar->rect().contains(b->geometry()));
}

// Every check above once more on a screen scaled to 200 %, in a child process,
// since the scale factor is fixed when the application starts.
TEST_F(ThemeFrame, SameChecksAtDoubleScale) {
    if (!qEnvironmentVariableIsEmpty("PARLONET_EXPECT_DPR")) GTEST_SKIP() << "already the child";
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("PARLONET_EXPECT_DPR"), QStringLiteral("2"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(
        QCoreApplication::applicationFilePath(),
        {QStringLiteral("--gtest_filter=ThemeFrame.*:-ThemeFrame.SameChecksAtDoubleScale")});
    ASSERT_TRUE(child.waitForFinished(60000)) << "the child did not finish";
    const QString output = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << s(output);
}

}  // namespace
