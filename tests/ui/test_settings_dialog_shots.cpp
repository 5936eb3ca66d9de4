// The General and Audio pages of the preferences as they appear, in English and
// Spanish, saved under screenshots/ in the build tree for a person to look at,
// and sampled: the themed page and OK button colours, and the label rows painted.

#include "tests/ui/settings_dialog_fixture.h"
#include "tests/ui/ui_test_util.h"

#include "ui/dialogs/settings_audio_page.h"
#include "ui/dialogs/settings_general_page.h"
#include "ui/languages.h"
#include "ui/theme/palette.h"
#include "ui/theme/theme.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>

namespace {

using settings_test::SettingsDialogTest;

int distance(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
           std::abs(a.blue() - b.blue());
}

// Pixels of the widget's area in the shot that stand out from the colour behind it.
int ink(const QImage& shot, const QWidget* dialog, const QWidget* w, QColor behind) {
    const qreal dpr = shot.devicePixelRatio();
    const QRect r(w->mapTo(dialog, QPoint(0, 0)), w->size());
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            if (distance(shot.pixelColor((QPointF(x, y) * dpr).toPoint()), behind) > 120) ++n;
        }
    }
    return n;
}

class SettingsShots : public SettingsDialogTest {
  protected:
    void TearDown() override {
        ui::install_translator(support::gui_app(), QStringLiteral("en"));
        test_util::settle();
    }
};

TEST_F(SettingsShots, GeneralAndAudioPagesInEnglishAndSpanish) {
    ui::theme::apply_theme(support::gui_app());
    ui::set_translations_dir(QString());
    store({{"callsign", "EA4ABC"},
           {"description", "Ana, Madrid"},
           {"server", "dir2.parlonet.net"},
           {"audio_out", "3"},
           {"audio_out_name", "USB Headset: Audio"}});
    const QString dir = QStringLiteral(PARLONET_BINARY_DIR "/screenshots");
    ASSERT_TRUE(QDir().mkpath(dir));
    const QColor page_bg(QString::fromLatin1(ui::theme::BG_1));
    const QColor accent(QString::fromLatin1(ui::theme::ACCENT));

    for (const QString& lang : {QStringLiteral("en"), QStringLiteral("es")}) {
        ASSERT_TRUE(ui::install_translator(support::gui_app(), lang)) << lang.toStdString();
        auto d = make();
        d->show();
        test_util::settle();
        QPushButton* ok = d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
        // Every title in sight at the dialog's natural size, none behind scroll arrows.
        const QTabBar* bar = d->tabs->tabBar();
        EXPECT_LE(bar->tabRect(5).right(), bar->width()) << lang.toStdString();
        // Qt's own catalogue is in force with ours.
        EXPECT_EQ(ok->text().remove(u'&'),
                  lang == QLatin1String("es") ? QStringLiteral("Aceptar") : QStringLiteral("OK"));

        struct Page {
            const char* name;
            QWidget* widget;
        } pages[] = {{"general", d->general_page()}, {"audio", d->audio_page()}};
        for (const Page& p : pages) {
            d->tabs->setCurrentWidget(p.widget);
            test_util::settle();
            const QImage shot = d->grab().toImage();
            const std::string what = std::string(p.name) + " " + lang.toStdString();
            ASSERT_FALSE(shot.isNull()) << what;
            EXPECT_TRUE(shot.save(
                dir + QStringLiteral("/settings_%1_%2.png").arg(QString::fromLatin1(p.name), lang)))
                << what;
            const qreal dpr = shot.devicePixelRatio();
            auto pixel = [&](const QWidget* w, QPoint at) {
                return shot.pixelColor((QPointF(w->mapTo(d.get(), at)) * dpr).toPoint());
            };
            // The page shows the pane's surface; the OK button the accent above its text.
            EXPECT_EQ(pixel(p.widget, QPoint(p.widget->width() - 6, p.widget->height() - 6)),
                      page_bg)
                << what;
            EXPECT_EQ(pixel(ok, QPoint(ok->width() / 2, 4)), accent) << what;
            // Every label of the form is painted as text on that surface.
            auto* form = qobject_cast<QFormLayout*>(p.widget->layout());
            ASSERT_TRUE(form) << what;
            for (int row = 0; row < form->rowCount(); ++row) {
                auto* item = form->itemAt(row, QFormLayout::LabelRole);
                auto* label = item ? qobject_cast<QLabel*>(item->widget()) : nullptr;
                if (!label || label->text().isEmpty()) continue;
                EXPECT_GT(ink(shot, d.get(), label, page_bg), 15)
                    << what << ": " << label->text().toStdString();
            }
        }
        // The General page's hint and the chosen output device show their text too.
        EXPECT_GT(ink(d->grab().toImage(), d.get(), d->audio_page()->output_box, page_bg), 15);
        d->tabs->setCurrentWidget(d->general_page());
        test_util::settle();
        EXPECT_GT(ink(d->grab().toImage(), d.get(), d->general_page()->credentials_hint, page_bg),
                  15);
    }
}

}  // namespace
