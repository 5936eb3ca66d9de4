// The logbook panel with twenty contacts and the entry dialog as they appear, in
// English and Spanish, saved under screenshots/ in the build tree for a person to
// look at, and sampled: band colours, the OK button's accent, text in the rows.

#include "tests/ui/logbook_fixture.h"
#include "ui/languages.h"
#include "ui/panels/qso_entry_dialog.h"
#include "ui/theme/palette.h"
#include "ui/theme/theme.h"

#include <gtest/gtest.h>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QDir>
#include <QFormLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <memory>

using namespace logbook_test;
using test_util::settle;

namespace {

// Renders the logbook panel and the entry dialog to images with grab() and checks them by counting
// pixels close to, or far from, an expected colour. Each test runs once per language and installs
// the translator before it builds the widget. Rectangles of child widgets are mapped into the
// grabbed widget's coordinates, and near() then scales each point to image pixels and measures it
// with distance(). The fixture applies the theme once for the suite, since the expected colours
// come from the palette, and puts English back after each test because the translator belongs to
// the whole application.
int distance(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
           std::abs(a.blue() - b.blue());
}

// Pixels of rect (in widget coordinates of the shot's widget) near colour.
int near(const QImage& shot, QRect rect, QColor colour, int tolerance = 60) {
    // The image is in device pixels, the rectangle in logical ones: at a ratio of 2, point (10, 4)
    // reads image pixel (20, 8). One sample is taken per logical point, so the count does not grow
    // with the ratio.
    const qreal dpr = shot.devicePixelRatio();
    int n = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QPoint at = (QPointF(x, y) * dpr).toPoint();
            // Points outside the image are skipped, not counted. The tolerance is inclusive and
            // applies to the sum of the three channel differences: black against (20, 20, 20)
            // gives 60 and still counts at the default.
            if (shot.rect().contains(at) && distance(shot.pixelColor(at), colour) <= tolerance) ++n;
        }
    }
    return n;
}

QString shots_dir() {
    const QString dir = QStringLiteral(PARLONET_BINARY_DIR "/screenshots");
    // mkpath() also succeeds when the folder exists, so each test may call this without caring
    // which ran first.
    QDir().mkpath(dir);
    return dir;
}

class LogbookShots : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ui::theme::apply_theme(support::gui_app()); }
    void TearDown() override {
        ui::install_translator(support::gui_app(), QStringLiteral("en"));
        settle();
    }
    QTemporaryDir dir;
    Modals modals;
};

// Builds twenty rows from ten-entry tables. The second ten repeat the first with "/P" on the
// callsign: index 0 is EA4ABC and index 10 is EA4ABC/P, both on 2m. Dates run from 2024-05-01 to
// 2024-05-20, and indexes divisible by 3 carry a comment.
QList<app::LogbookRow> twenty_contacts() {
    const char* bands[] = {"2m", "70cm", "6m", "10m", "20m", "40m", "2m", "80m", "15m", "2m"};
    const char* calls[] = {"EA4ABC", "EA1XYZ", "CT1AAA", "F5KLM", "G4PQR",
                           "DL1ABC", "EA7HHH", "I2XYZ",  "ON4BE", "EA3CCC"};
    const char* names[] = {"Ana",    "José",   "Rui",    "Pierre", "Bob",
                           "Jürgen", "Carmen", "Giulia", "Luc",    "Jordi"};
    QList<app::LogbookRow> rows;
    for (int i = 0; i < 20; ++i) {
        app::LogbookRow r = row(QString::fromLatin1(calls[i % 10]) + (i >= 10 ? "/P" : ""),
                                QString::fromLatin1(bands[i % 10]),
                                QStringLiteral("2024-05-%1").arg(i + 1, 2, 10, QChar(u'0')),
                                i % 3 ? QString() : QStringLiteral("tnx QSO 73"));
        // Names need fromUtf8() because "José" and "Jürgen" hold multi-byte characters, which
        // fromLatin1() would split in two. Callsigns and bands are plain ASCII.
        r[7] = QString::fromUtf8(names[i % 10]);
        r[8] = QStringLiteral("Madrid");
        r[9] = QStringLiteral("IN80DK");
        rows.append(r);
    }
    return rows;
}

TEST_F(LogbookShots, PanelWithTwentyContactsInEnglishAndSpanish) {
    const QString db = dir.filePath("log.db");
    // Saved once, before the loop, so both languages show the same file.
    app::LogbookDb(db).save(twenty_contacts());
    for (const QString& lang : {QStringLiteral("en"), QStringLiteral("es")}) {
        SCOPED_TRACE(lang.toStdString());
        ASSERT_TRUE(ui::install_translator(support::gui_app(), lang));
        ui::LogbookPanel panel;
        panel.resize(1240, 620);
        ASSERT_TRUE(panel.open_db(db));
        panel.show();
        settle(10);
        const QImage shot = panel.grab().toImage();
        ASSERT_FALSE(shot.isNull());
        EXPECT_TRUE(shot.save(shots_dir() + QStringLiteral("/logbook_panel_%1.png").arg(lang)));
        // At a device pixel ratio of 2 the image must measure 2480 by 1240.
        EXPECT_EQ(shot.size(), panel.size() * panel.devicePixelRatio());

        QTableView* table = panel.table();
        // visualRect() answers in viewport coordinates, which leave out the headers and the
        // table's place in the panel; the shift makes the rectangle usable on the shot.
        const auto cell = [&](int r, int c) {
            const QRect v = table->visualRect(table->model()->index(r, c));
            return v.translated(table->viewport()->mapTo(&panel, QPoint(0, 0)));
        };
        // Every contact in sight, its callsign painted in the text colour.
        const QColor text(QString::fromLatin1(ui::theme::TEXT));
        for (int r = 0; r < 20; ++r) {
            // Fatal, because a row scrolled out of view would make the samples below read some
            // other part of the panel.
            ASSERT_TRUE(
                table->viewport()->rect().contains(table->visualRect(table->model()->index(r, 0))))
                << r;
            EXPECT_GT(near(shot, cell(r, ui::LogbookPanel::COL_CALL), text, 90), 8) << r;
        }
        // Band cells in their band's colour, and only those.
        for (int r : {0, 1, 2, 3, 4, 5, 7, 8}) {
            // The expected colour follows from the band text the model holds for this row, so the
            // check does not depend on how the rows are sorted.
            const QString band =
                table->model()->index(r, ui::LogbookPanel::COL_BAND).data().toString();
            const QColor colour(ui::theme::BAND_COLORS.value(band));
            // A band missing from the palette yields an invalid colour, which would make the pixel
            // counts below meaningless.
            ASSERT_TRUE(colour.isValid()) << band.toStdString();
            EXPECT_GT(near(shot, cell(r, ui::LogbookPanel::COL_BAND), colour, 40), 6)
                << band.toStdString();
            EXPECT_EQ(near(shot, cell(r, ui::LogbookPanel::COL_CALL), colour, 40), 0)
                << band.toStdString();
        }
        // The top row stays inside the panel and above the table.
        for (QWidget* w :
             {static_cast<QWidget*>(panel.filter()), static_cast<QWidget*>(panel.export_button()),
              static_cast<QWidget*>(panel.info_label())}) {
            const QRect r(w->mapTo(&panel, QPoint(0, 0)), w->size());
            EXPECT_TRUE(panel.rect().contains(r)) << w->metaObject()->className();
            EXPECT_LT(r.bottom(), table->mapTo(&panel, QPoint(0, 0)).y());
        }
        EXPECT_EQ(panel.info_label()->text(), QStringLiteral("20 QSOs — log.db"));
        // The comment column takes the spare width.
        const int last = table->horizontalHeader()->sectionViewportPosition(12) +
                         table->horizontalHeader()->sectionSize(12);
        EXPECT_GE(last, table->viewport()->width() - 2);
    }
}

TEST_F(LogbookShots, EntryDialogInEnglishAndSpanish) {
    for (const QString& lang : {QStringLiteral("en"), QStringLiteral("es")}) {
        SCOPED_TRACE(lang.toStdString());
        ASSERT_TRUE(ui::install_translator(support::gui_app(), lang));
        // Index 1 is EA1XYZ on 70cm with an empty comment. The element is copied, since the list
        // is a temporary that ends with this statement.
        app::LogbookRow r = twenty_contacts()[1];
        r[10] = QStringLiteral("145.500");
        r[12] = QStringLiteral("first QSO on the new antenna");
        ui::QsoEntryDialog d(r);
        d.show();
        settle(10);
        const QImage shot = d.grab().toImage();
        ASSERT_FALSE(shot.isNull());
        EXPECT_TRUE(shot.save(shots_dir() + QStringLiteral("/logbook_entry_%1.png").arg(lang)));
        EXPECT_GE(d.width(), 640);

        QPushButton* ok = d.ok_button();
        // The mnemonic marker is dropped before comparing, so "&OK" reads as "OK". text() returns
        // a copy, so the button keeps its own.
        EXPECT_EQ(ok->text().remove(u'&'),
                  lang == QLatin1String("es") ? QStringLiteral("Aceptar") : QStringLiteral("OK"));
        const QColor accent(QString::fromLatin1(ui::theme::ACCENT));
        // Sampled at the middle of the button, 4 logical pixels below its top edge, to read the
        // fill above the caption instead of a letter.
        const QPoint top =
            (QPointF(ok->mapTo(&d, QPoint(ok->width() / 2, 4))) * shot.devicePixelRatio())
                .toPoint();
        // Antialiasing and the style's gradient may shift the shade a little.
        EXPECT_LE(distance(shot.pixelColor(top), accent), 24)
            << shot.pixelColor(top).name().toStdString() << " vs " << accent.name().toStdString();

        // Each field shows its text, and each form label is painted.
        const QColor bg = shot.pixelColor(4, 4);
        for (QWidget* field :
             {static_cast<QWidget*>(d.callsign_edit()), static_cast<QWidget*>(d.date_edit()),
              static_cast<QWidget*>(d.band_box()), static_cast<QWidget*>(d.comment_edit())}) {
            const QRect rect(field->mapTo(&d, QPoint(0, 0)), field->size());
            EXPECT_GT(near(shot, rect, QColor(QString::fromLatin1(ui::theme::TEXT)), 90), 15)
                << field->metaObject()->className();
        }
        int labels = 0;
        for (QLabel* label : d.findChildren<QLabel*>()) {
            // Empty or invisible labels paint no text and would fail the ink check, so they are
            // neither sampled nor counted.
            if (label->text().isEmpty() || !label->isVisible()) continue;
            ++labels;
            const QRect rect(label->mapTo(&d, QPoint(0, 0)), label->size());
            // Ink is whatever differs clearly from the background, so a label passes in any
            // contrasting colour; near() would tie it to one.
            int ink = 0;
            const qreal dpr = shot.devicePixelRatio();
            for (int y = rect.top(); y <= rect.bottom(); ++y)
                for (int x = rect.left(); x <= rect.right(); ++x)
                    if (distance(shot.pixelColor((QPointF(x, y) * dpr).toPoint()), bg) > 120) ++ink;
            EXPECT_GT(ink, 15) << label->text().toStdString();
        }
        // Adding or removing a visible form label changes this number.
        EXPECT_EQ(labels, 13);
        // Two columns side by side, the comment under both.
        EXPECT_LT(d.callsign_edit()->geometry().right(), d.band_box()->geometry().left() + 1);
        // Integer arithmetic: with a callsign field 200 wide, the comment field must be wider than
        // 300.
        EXPECT_GT(d.comment_edit()->width(), d.callsign_edit()->width() * 3 / 2);
    }
}

}  // namespace
