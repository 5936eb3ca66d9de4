// Start-up choices (diagnostics switch, windowing platform) and the interface
// language: which catalogues exist, what the first start settles on, and that
// each installation replaces exactly what the previous one put in place.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "tests/support/gui_app.h"
#include "ui/demo.h"
#include "ui/languages.h"
#include "ui/main_window.h"
#include "ui/startup.h"
#include "ui/stop_signals.h"
#include "ui/flows/update_flow.h"

#include <QDeadlineTimer>
#include <csignal>
#include <memory>

namespace {

using ui::startup::choose_platform;
using ui::startup::wants_diagnostics;

// Each row is a whole argument list with the program name first. The switch counts at any later
// position, even among Qt's own options, but only when an entry equals it: "--diag-theme=1" and
// "--diag-themes" both give false, which rules out matching by prefix.
TEST(Startup, DiagnosticsSwitchMatchesOnlyTheExactArgument) {
    struct Case {
        QStringList args;
        bool diagnostics;
    };
    const Case cases[] = {
        {{"parlonet"}, false},
        {{"parlonet", "--diag-theme"}, true},
        {{"parlonet", "-style", "fusion", "--diag-theme", "x"}, true},
        {{"parlonet", "--diag-theme=1"}, false},
        {{"parlonet", "--diag-themes"}, false},
        {{"parlonet", "-diag-theme"}, false},
        // The program name is not an argument.
        {{"--diag-theme"}, false},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the joined
    // arguments say which row failed.
    for (const Case& c : cases)
        EXPECT_EQ(wants_diagnostics(c.args), c.diagnostics) << c.args.join(' ').toStdString();
}

// Same rules as for the diagnostics switch. The row with "--diag-theme" shows that one switch does
// not turn on the other.
TEST(Startup, DemoSwitchMatchesOnlyTheExactArgument) {
    struct Case {
        QStringList args;
        bool demo;
    };
    const Case cases[] = {
        {{"parlonet"}, false},
        {{"parlonet", "--demo"}, true},
        {{"parlonet", "-style", "fusion", "--demo"}, true},
        {{"parlonet", "--demo=1"}, false},
        {{"parlonet", "--demonstration"}, false},
        {{"parlonet", "--diag-theme"}, false},
        // The program name is not an argument.
        {{"--demo"}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ui::demo::wants_demo(c.args), c.demo) << c.args.join(' ').toStdString();
}

// "xcb" needs three things at once: no non-empty QT_QPA_PLATFORM, a sign of Wayland (session type
// "wayland" or a non-empty WAYLAND_DISPLAY) and a non-empty DISPLAY. If one of them fails, the
// answer is nullopt. Empty variables count as unset throughout.
TEST(Startup, PlatformIsXcbOnlyInAWaylandSessionWithAnXServer) {
    struct Case {
        const char* what;
        QList<QPair<QString, QString>> vars;
        // nullopt means that no platform is to be forced, which is different from forcing an empty
        // name.
        std::optional<QString> platform;
    };
    const Case cases[] = {
        {"user's choice stands",
         {{"QT_QPA_PLATFORM", "wayland"}, {"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}},
         std::nullopt},
        {"an empty choice is no choice",
         {{"QT_QPA_PLATFORM", ""}, {"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}},
         "xcb"},
        {"Wayland session with XWayland",
         {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}},
         "xcb"},
        {"X11 session type but a Wayland display",
         {{"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}},
         "xcb"},
        {"Wayland without X server", {{"XDG_SESSION_TYPE", "wayland"}}, std::nullopt},
        {"Wayland with an empty DISPLAY",
         {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ""}},
         std::nullopt},
        {"plain X11", {{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}}, std::nullopt},
        {"empty WAYLAND_DISPLAY is not Wayland",
         {{"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", ""}, {"DISPLAY", ":0"}},
         std::nullopt},
        {"nothing set", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        // Starts empty instead of copying the process environment, so the desktop the tests run on
        // cannot influence a row.
        QProcessEnvironment env;
        for (const auto& [name, value] : c.vars) env.insert(name, value);
        EXPECT_EQ(choose_platform(env), c.platform) << c.what;
    }
}

// Saves and restores the variables apply_platform_choice reads and writes.
class ProcessEnvironment : public ::testing::Test {
  protected:
    static constexpr const char* NAMES[] = {"QT_QPA_PLATFORM", "XDG_SESSION_TYPE",
                                            "WAYLAND_DISPLAY", "DISPLAY"};
    // The set flag is stored beside the value because qgetenv returns an empty array both for an
    // unset variable and for an empty one.
    void SetUp() override {
        for (const char* n : NAMES) saved_.append({n, qEnvironmentVariableIsSet(n), qgetenv(n)});
    }
    // Runs even when an assertion ended the test body early, so later tests in this process find
    // the environment as it was. A variable that was unset is unset again, not left empty.
    void TearDown() override {
        for (const Saved& s : saved_) {
            if (s.set)
                qputenv(s.name, s.value);
            else
                qunsetenv(s.name);
        }
    }

  private:
    // The name pointer can be kept as it is: it points to a string literal from NAMES.
    struct Saved {
        const char* name;
        bool set;
        QByteArray value;
    };
    QList<Saved> saved_;
};

TEST_F(ProcessEnvironment, PlatformChoiceIsWrittenIntoThisProcess) {
    // A platform already set for the test run would count as the user's choice, and the first call
    // would leave it alone.
    qunsetenv("QT_QPA_PLATFORM");
    qputenv("XDG_SESSION_TYPE", "wayland");
    qputenv("DISPLAY", ":1");
    ui::startup::apply_platform_choice();
    EXPECT_EQ(qgetenv("QT_QPA_PLATFORM"), "xcb");

    // The Wayland variables are still in place, so only the existing choice can stop this second
    // call from writing "xcb" again.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ui::startup::apply_platform_choice();
    EXPECT_EQ(qgetenv("QT_QPA_PLATFORM"), "offscreen");
}

// Both names are process-wide properties of QCoreApplication, so they stay set for tests that run
// later in the same process.
TEST(Startup, ApplicationCarriesTheTitleAndOrganisation) {
    QApplication& app = support::gui_app();
    ui::startup::prepare_application(app);
    EXPECT_EQ(QCoreApplication::applicationName(),
              QStringLiteral("Cliente Tarvo Ver. 1.05 by N0CALL"));
    EXPECT_EQ(QCoreApplication::organizationName(), QStringLiteral("ham"));
}

// Ctrl+C in the terminal, or a TERM from the session, closes the window the way
// Quit does: the layout lands in the settings and the link shuts down.
TEST(Startup, StopSignalsCloseTheWindowTheNormalWay) {
    // Qt needs the application object to exist before the first widget is built.
    support::gui_app();
    for (const int sig : {SIGINT, SIGTERM}) {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("parlonet-py.conf"));
        // The window takes over the settings object, so the test keeps only the file path and
        // opens the file again later.
        auto w = std::make_unique<ui::MainWindow>(
            std::make_unique<QSettings>(file, QSettings::IniFormat));
        // Answers the release lookup with "none", so the test does not depend on a network.
        w->update_flow()->set_fetch([] { return std::optional<app::update::Release>(); });
        w->show();
        QCoreApplication::processEvents();
        // Must exist before the signal is raised: the default action of SIGINT and SIGTERM would
        // end the whole test process.
        ui::StopSignals stop(w.get());

        // raise() returns only after the handler has run, so the next check sees the state the
        // handler itself left behind.
        ASSERT_EQ(std::raise(sig), 0) << sig;
        // The handler only writes a byte; the window closes from the event loop.
        EXPECT_TRUE(w->isVisible()) << sig;
        // Gives the event loop at most five seconds. If the window never closes, the check after
        // the loop fails instead of the test hanging.
        const QDeadlineTimer deadline(5000);
        while (w->isVisible() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        EXPECT_FALSE(w->isVisible()) << sig;
        // Destroyed before the file is read, because QSettings writes pending changes in its
        // destructor at the latest.
        w.reset();

        QSettings saved(file, QSettings::IniFormat);
        EXPECT_FALSE(saved.value(QStringLiteral("layout/geometry")).toByteArray().isEmpty()) << sig;
        EXPECT_FALSE(saved.value(QStringLiteral("layout/state")).toByteArray().isEmpty()) << sig;
    }
}

// One of our texts and one of Qt's, to see which catalogues are in force.
QString our_text() {
    // "xx" also stands inside OUR_ENGLISH and OUR_SPANISH, so the three must be changed together.
    return ui::language_unavailable_text(QStringLiteral("xx"));
}
// The context belongs to Qt's own catalogue. With no catalogue in force, translate() hands back
// the source text "Cancel".
QString qt_text() {
    return QCoreApplication::translate("QPlatformTheme", "Cancel");
}

const QString OUR_ENGLISH = QStringLiteral("Translation for 'xx' is not available");
const QString OUR_SPANISH = QStringLiteral("No hay traducción disponible para 'xx'");

// A translations folder of our own holding a copy of the built-in Spanish catalogue,
// and a settings file in a temporary folder.
class Languages : public ::testing::Test {
  protected:
    // A failed ASSERT here makes the framework skip the test body, so the tests can rely on the
    // folder, the catalogue copy and the store being there.
    void SetUp() override {
        app_ = &support::gui_app();
        // Sends QStandardPaths to separate test locations, away from the user's own files.
        QStandardPaths::setTestModeEnabled(true);
        ASSERT_TRUE(tmp_.isValid());
        dir_ = tmp_.filePath(QStringLiteral("i18n"));
        ASSERT_TRUE(QDir().mkpath(dir_));
        ASSERT_TRUE(QFile::copy(QStringLiteral(":/i18n/parlonet_es.qm"), spanish()))
            << "the Spanish catalogue is not built into the program";
        // From here on lookups go to the copy, which a test can delete or overwrite. The built-in
        // resource is read-only.
        ui::set_translations_dir(dir_);
        store_ = std::make_unique<QSettings>(tmp_.filePath(QStringLiteral("parlonet-py.conf")),
                                             QSettings::IniFormat);
    }
    // The application object is shared between tests, so a translator left installed would change
    // the texts seen by the next one. The folder is reset here too, since the temporary one
    // disappears with the fixture.
    void TearDown() override {
        ui::install_translator(*app_, QStringLiteral("en"));
        ui::set_translations_dir(QString());
    }
    QString spanish() const { return dir_ + QStringLiteral("/parlonet_es.qm"); }
    // A missing key reads as an empty string, so a test expecting "en" also proves that the value
    // was really written.
    QString stored() const { return store_->value(QStringLiteral("language")).toString(); }

    QApplication* app_ = nullptr;
    // Declared before store_ and so destroyed after it: QSettings can still write its last changes
    // while the folder exists.
    QTemporaryDir tmp_;
    QString dir_;
    std::unique_ptr<QSettings> store_;
};

TEST_F(Languages, BuiltInCatalogueIsFoundWithoutHelp) {
    // Undoes the fixture's choice of folder; an empty path selects the built-in one.
    ui::set_translations_dir(QString());
    EXPECT_EQ(ui::translations_dir(), QStringLiteral(":/i18n"));
    EXPECT_EQ(ui::available_languages(), (QStringList{"en", "es"}));
    ASSERT_TRUE(ui::install_translator(*app_, QStringLiteral("es")));
    EXPECT_EQ(our_text(), OUR_SPANISH);
}

TEST_F(Languages, AvailableLanguagesAlwaysStartWithEnglish) {
    EXPECT_EQ(ui::available_languages(), (QStringList{"en", "es"}));

    ASSERT_TRUE(QFile::remove(spanish()));
    // A catalogue for a language outside the table does not make it available.
    QFile other(dir_ + QStringLiteral("/parlonet_fr.qm"));
    // Opening for writing creates an empty file, which is enough: the language is left out because
    // of its code, whatever the file holds.
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();
    EXPECT_EQ(ui::available_languages(), QStringList{"en"});

    // Even a folder that does not exist leaves English, whose texts are the source texts and need
    // no catalogue.
    ui::set_translations_dir(tmp_.filePath(QStringLiteral("missing")));
    EXPECT_EQ(ui::available_languages(), QStringList{"en"});
}

// The part before the underscore decides: "es_AR" gives "es", which has a catalogue, while "pt_BR"
// gives "pt", which has none and becomes "en". Once the Spanish file is removed, the same "es_AR"
// also gives "en".
TEST_F(Languages, SystemLocaleGivesItsLanguageWhenACatalogueExists) {
    EXPECT_EQ(ui::language_of_locale(QStringLiteral("es_AR")), QStringLiteral("es"));
    EXPECT_EQ(ui::language_of_locale(QStringLiteral("es")), QStringLiteral("es"));
    EXPECT_EQ(ui::language_of_locale(QStringLiteral("pt_BR")), QStringLiteral("en"));
    EXPECT_EQ(ui::language_of_locale(QStringLiteral("C")), QStringLiteral("en"));
    EXPECT_EQ(ui::language_of_locale(QString()), QStringLiteral("en"));
    ASSERT_TRUE(QFile::remove(spanish()));
    EXPECT_EQ(ui::language_of_locale(QStringLiteral("es_AR")), QStringLiteral("en"));
}

// With no language stored the locale decides. One call returns the code, stores it and installs
// both our catalogue and Qt's.
TEST_F(Languages, FirstStartInArgentinaInstallsAndStoresSpanish) {
    EXPECT_EQ(ui::startup::settle_language(*app_, *store_, QStringLiteral("es_AR")),
              QStringLiteral("es"));
    EXPECT_EQ(stored(), QStringLiteral("es"));
    EXPECT_EQ(our_text(), OUR_SPANISH);
    EXPECT_EQ(qt_text(), QStringLiteral("Cancelar"));
}

TEST_F(Languages, FirstStartWithoutACatalogueStoresEnglish) {
    for (const char* locale : {"pt_BR", "C"}) {
        // The first round stored "en". Without this the second round would follow the stored value
        // and never look at its locale.
        store_->remove(QStringLiteral("language"));
        EXPECT_EQ(ui::startup::settle_language(*app_, *store_, QString::fromLatin1(locale)),
                  QStringLiteral("en"))
            << locale;
        EXPECT_EQ(stored(), QStringLiteral("en")) << locale;
        EXPECT_EQ(our_text(), OUR_ENGLISH) << locale;
    }
}

// Each half pairs the stored value with a locale that alone would give the other language, so a
// pass cannot come from the locale.
TEST_F(Languages, StoredLanguageWinsOverTheSystem) {
    store_->setValue(QStringLiteral("language"), QStringLiteral("en"));
    EXPECT_EQ(ui::startup::settle_language(*app_, *store_, QStringLiteral("es_AR")),
              QStringLiteral("en"));
    EXPECT_EQ(our_text(), OUR_ENGLISH);

    store_->setValue(QStringLiteral("language"), QStringLiteral("es"));
    EXPECT_EQ(ui::startup::settle_language(*app_, *store_, QStringLiteral("C")),
              QStringLiteral("es"));
    EXPECT_EQ(our_text(), OUR_SPANISH);
}

TEST_F(Languages, StoredLanguageWhoseCatalogueIsGoneFallsBackToEnglish) {
    // A Spanish session first, so the fall-back must also take Spanish out.
    ASSERT_TRUE(ui::install_translator(*app_, QStringLiteral("es")));
    ASSERT_TRUE(QFile::remove(spanish()));
    store_->setValue(QStringLiteral("language"), QStringLiteral("es"));

    // The locale is Spanish as well, so neither the stored value nor the system can bring Spanish
    // back without a catalogue.
    EXPECT_EQ(ui::startup::settle_language(*app_, *store_, QStringLiteral("es_AR")),
              QStringLiteral("en"));
    // The fall-back overwrites the stored choice, so later starts stay in English even if the
    // catalogue returns.
    EXPECT_EQ(stored(), QStringLiteral("en"));
    EXPECT_EQ(our_text(), OUR_ENGLISH);
    EXPECT_EQ(qt_text(), QStringLiteral("Cancel"));
}

TEST_F(Languages, UnreadableCatalogueCountsAsMissing) {
    QFile broken(spanish());
    // The file keeps its expected name and loses only its content, so the failure comes from
    // loading it, not from finding it.
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
    broken.write("not a catalogue");
    broken.close();
    EXPECT_FALSE(ui::install_translator(*app_, QStringLiteral("es")));
    EXPECT_EQ(our_text(), OUR_ENGLISH);
}

TEST_F(Languages, EachInstallationReplacesExactlyThePreviousOne) {
    ASSERT_TRUE(ui::install_translator(*app_, QStringLiteral("es")));
    EXPECT_EQ(our_text(), OUR_SPANISH);
    EXPECT_EQ(qt_text(), QStringLiteral("Cancelar"));

    // English has no catalogue to load, yet this counts as success: taking the previous
    // translators out is the whole job.
    EXPECT_TRUE(ui::install_translator(*app_, QStringLiteral("en")));
    EXPECT_EQ(our_text(), OUR_ENGLISH);
    EXPECT_EQ(qt_text(), QStringLiteral("Cancel"));

    ASSERT_TRUE(ui::install_translator(*app_, QStringLiteral("es")));
    EXPECT_EQ(our_text(), OUR_SPANISH);

    // German: Qt has a catalogue, we do not. Ours is refused, the Spanish ones are
    // gone, and Qt's German stays until the next installation removes it too.
    EXPECT_FALSE(ui::install_translator(*app_, QStringLiteral("de")));
    // A false result does not mean that nothing changed: the previous language is already out by
    // then.
    EXPECT_EQ(our_text(), OUR_ENGLISH);
    EXPECT_EQ(qt_text(), QStringLiteral("Abbrechen"));

    EXPECT_TRUE(ui::install_translator(*app_, QStringLiteral("en")));
    EXPECT_EQ(qt_text(), QStringLiteral("Cancel"));
}

TEST_F(Languages, RunTimeSwitchStoresOnlyALanguageThatInstalled) {
    store_->setValue(QStringLiteral("language"), QStringLiteral("en"));
    // An empty string means success; otherwise the result is the message for the user.
    EXPECT_EQ(ui::switch_language(*app_, *store_, QStringLiteral("es")), QString());
    EXPECT_EQ(stored(), QStringLiteral("es"));
    EXPECT_EQ(our_text(), OUR_SPANISH);

    // The message comes in English although Spanish was in force, because the failed installation
    // has already removed it.
    EXPECT_EQ(ui::switch_language(*app_, *store_, QStringLiteral("fr")),
              QStringLiteral("Translation for 'fr' is not available"));
    // Only the running interface drops to English. The stored "es" is untouched, so the next start
    // settles on Spanish again.
    EXPECT_EQ(stored(), QStringLiteral("es"));
    EXPECT_EQ(our_text(), OUR_ENGLISH);
}

TEST_F(Languages, SpanishCatalogueTranslatesEveryText) {
    // Every message of the .ts has a finished translation.
    QFile ts(QStringLiteral(PARLONET_SOURCE_DIR "/ui/i18n/parlonet_es.ts"));
    ASSERT_TRUE(ts.open(QIODevice::ReadOnly));
    const QByteArray xml = ts.readAll();
    EXPECT_FALSE(xml.contains("type=\"unfinished\"")) << "untranslated entries in parlonet_es.ts";
    // Keeps the check above from passing on an empty file, which has no unfinished entries either.
    EXPECT_GT(xml.count("<translation>"), 0);
}

}  // namespace
