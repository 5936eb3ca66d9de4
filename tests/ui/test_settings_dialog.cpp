// The preferences dialog: its frame, the General and Audio pages, what OK writes
// (and Cancel does not), the password's way to the secret store, and the order in
// which OK checks the pages.

#include "tests/ui/settings_dialog_fixture.h"
#include "tests/ui/ui_test_util.h"

#include "core/directory_client.h"
#include "ui/dialogs/settings_audio_page.h"
#include "ui/dialogs/settings_general_page.h"
#include "ui/languages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>

namespace {

using settings_test::four_devices;
using settings_test::SettingsDialogTest;
using settings_test::Snapshot;
using settings_test::type;
using ui::SettingsDialog;

// Opens the preferences dialog on settings prepared by the fixture, changes its widgets as a user
// would, and compares the settings and the secret store before and after. Accepting and saving are
// separate steps: accept() checks the pages and closes, while save() writes, so the tests call
// save() themselves. Many tests run a table of stored values and clear the settings for each row,
// because a save would otherwise leak into the next. A subclass that supplies problems and records
// how they are shown covers the order in which OK checks the pages.
const QStringList& PARLONET = core::directory::DEFAULT_SERVERS;
const QStringList& TARVO = core::directory::TARVO_SERVERS;

QStringList items(const QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    return out;
}

// Goes through the dialog's button box, so a test presses the same button as the user and follows
// the same path into accept().
QPushButton* ok_button(SettingsDialog& d) {
    return d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
}

// Fixes the order of the tabs and, with it, the index members that other code uses to address a
// page.
TEST_F(SettingsDialogTest, FrameHasTheSixPagesInOrder) {
    auto d = make();
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Preferences"));
    EXPECT_EQ(d->minimumWidth(), 480);
    EXPECT_EQ(ok_button(*d)->objectName(), QStringLiteral("primary"));
    ASSERT_EQ(d->tabs->count(), 6);
    QStringList titles;
    for (int i = 0; i < d->tabs->count(); ++i) titles << d->tabs->tabText(i);
    EXPECT_EQ(titles, (QStringList{"General", "Proxy", "Audio", "APRS", "Beacon", "eHamLog"}));
    // The index members are checked against the tabs themselves, so a page inserted without
    // adjusting them shows up here.
    EXPECT_EQ(d->tabs->widget(d->general_tab), d->general_page());
    EXPECT_EQ(d->tabs->widget(2), d->audio_page());
    EXPECT_EQ(d->tabs->tabText(d->proxy_tab), QStringLiteral("Proxy"));
    EXPECT_EQ(d->tabs->tabText(d->aprs_tab), QStringLiteral("APRS"));
    EXPECT_EQ(d->tabs->tabText(d->beacon_tab), QStringLiteral("Beacon"));
    EXPECT_EQ(d->tabs->tabText(d->eham_tab), QStringLiteral("eHamLog"));

    const ui::GeneralPage* g = d->general_page();
    EXPECT_EQ(g->password_edit->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(g->server_box->isEditable());
    EXPECT_FALSE(g->tarvo_button->isEnabled());
    EXPECT_TRUE(g->parlonet_button->isChecked());
    for (const QLabel* hint : {g->tarvo_hint, g->credentials_hint}) {
        EXPECT_EQ(hint->objectName(), QStringLiteral("hint"));
        EXPECT_TRUE(hint->wordWrap());
    }
    EXPECT_EQ(g->credentials_hint->text(),
              QStringLiteral("These are the credentials the Connect button uses: with them filled "
                             "in it logs in to the directory without asking again."));
}

// Checks the way from a stored code to the entry shown and back to the code that save() returns
// and writes.
TEST_F(SettingsDialogTest, LanguageListShowsNamesAndSelectsTheStoredCode) {
    ui::set_translations_dir(QString());  // the built-in catalogues: Spanish is there
    struct Case {
        const char* stored;  // nullptr: absent
        QString shown;
        QString saved;
    };
    const Case cases[] = {
        {nullptr, "English", "en"},
        {"es", "Espanol", "es"},
        {"en", "English", "en"},
        // No catalogue for it: the first entry, which OK then stores.
        {"fr", "English", "en"},
        {"", "English", "en"},
    };
    for (const Case& c : cases) {
        settings_->clear();
        // A null entry leaves the key out altogether, which is a different case from a key stored
        // with an empty value.
        if (c.stored) store({{"language", c.stored}});
        auto d = make();
        const QComboBox* box = d->general_page()->language_box;
        EXPECT_EQ(items(box), (QStringList{"English", "Espanol"}));
        EXPECT_EQ(box->currentText(), c.shown) << c.stored;
        // save() returns the chosen code and also writes it; the next line checks the written one.
        EXPECT_EQ(d->save(), c.saved) << c.stored;
        EXPECT_EQ(snapshot().value("language"), c.saved) << c.stored;
    }
}

// Covers capitals, cursor position and the length limit while typing, then text set from code, and
// last the trimming that happens only on saving.
TEST_F(SettingsDialogTest, CallsignShowsCapitalsAsTypedAndIsSavedTrimmed) {
    store({{"callsign", "ea4xyz"}});
    auto d = make();
    QLineEdit* call = d->general_page()->callsign_edit;
    EXPECT_EQ(call->text(), QStringLiteral("EA4XYZ")) << "a stored lower-case callsign";

    call->clear();
    type(call, QStringLiteral(" ea4abc"));
    EXPECT_EQ(call->text(), QStringLiteral(" EA4ABC"));
    // The text has seven characters with its leading space, so the cursor must be behind the last
    // one.
    EXPECT_EQ(call->cursorPosition(), 7);
    // A letter typed in the middle stays where it was typed.
    call->setCursorPosition(4);
    // Position 4 lies behind " EA4", so the letter lands before "ABC" and the cursor moves to 5.
    // If turning the text into capitals sent the cursor to the end, the next characters typed
    // would land in the wrong place.
    type(call, QStringLiteral("q"));
    EXPECT_EQ(call->text(), QStringLiteral(" EA4QABC"));
    EXPECT_EQ(call->cursorPosition(), 5);
    // Inserted at position 5, the four characters give 5 + 4 + 3 = 12, which is exactly the limit,
    // so the letters typed next are refused.
    type(call, QStringLiteral(" /p "));
    EXPECT_EQ(call->text(), QStringLiteral(" EA4Q /P ABC"));
    // At most twelve characters.
    call->setCursorPosition(call->text().size());
    type(call, QStringLiteral("xyz"));
    EXPECT_EQ(call->text().size(), 12);

    // Text set from code is capitalised as well, but its blanks stay visible in the field; only
    // the saved value loses them.
    call->setText(QStringLiteral("  ea4abc/m  "));
    EXPECT_EQ(call->text(), QStringLiteral("  EA4ABC/M  "));
    d->save();
    EXPECT_EQ(snapshot().value("callsign"), QStringLiteral("EA4ABC/M"));
}

// Checks which entry a stored server selects. Blanks around the name are ignored, but a name with
// a port added is not the same as the entry without one.
TEST_F(SettingsDialogTest, SavedServerIsShownFromTheParlonetList) {
    struct Case {
        const char* stored;  // nullptr: absent
        QString selected;
    };
    const Case cases[] = {
        {nullptr, PARLONET[0]},
        {"dir3.parlonet.net", PARLONET[2]},
        {"  dir2.parlonet.net ", PARLONET[1]},
        // Tarvo is switched off: its servers give way to the first Parlonet one.
        {"dir2.tarvo.net", PARLONET[0]},
        {"lab.tarvo.net:5200", PARLONET[0]},
        // A private directory with a port is not in the list.
        {"mydir.example.org:5300", PARLONET[0]},
        {"dir2.parlonet.net:5200", PARLONET[0]},
        {"", PARLONET[0]},
    };
    for (const Case& c : cases) {
        settings_->clear();
        if (c.stored) store({{"server", c.stored}});
        auto d = make();
        const ui::GeneralPage* g = d->general_page();
        EXPECT_TRUE(g->parlonet_button->isChecked()) << c.stored;
        EXPECT_FALSE(g->tarvo_button->isChecked()) << c.stored;
        EXPECT_FALSE(g->tarvo_button->isEnabled()) << c.stored;
        // The dialog is never shown in this test, so isVisible() would be false in any case.
        // isHidden() tells whether the hint itself was hidden.
        EXPECT_TRUE(g->tarvo_hint->isHidden()) << c.stored;
        EXPECT_EQ(items(g->server_box), PARLONET) << c.stored;
        EXPECT_EQ(g->server_box->currentText(), c.selected) << c.stored;
        d->save();
        // Saving writes the entry that is shown, so a stored server missing from the list is
        // replaced by the first entry, even though the user changed nothing.
        EXPECT_EQ(snapshot().value("server"), c.selected) << c.stored;
    }
}

// Switches between the networks and checks that list, selection and hint change together, then
// calls fill_servers() directly to see which host it keeps.
TEST_F(SettingsDialogTest, NetworkChoiceRefillsTheServersAndShowsTheTarvoHint) {
    store({{"server", "dir3.parlonet.net"}});
    auto d = make();
    // Needed because isVisible() and the row positions below mean something only once the dialog
    // is on the screen.
    d->show();
    ui::GeneralPage* g = d->general_page();
    EXPECT_FALSE(g->tarvo_hint->isVisible());
    // The hidden hint leaves no empty row: Network and Server are as close as
    // Callsign and Password.
    auto gap = [](const QWidget* above, const QWidget* below) {
        // Both positions are relative to the widgets' parent, so the two must share one. bottom()
        // is the last row inside a widget, which shifts both gaps by the same pixel and does not
        // affect the comparison.
        return below->geometry().top() - above->geometry().bottom();
    };
    test_util::settle();
    EXPECT_EQ(gap(g->parlonet_button->parentWidget(), g->server_box),
              gap(g->callsign_edit, g->password_edit));
    // The button is disabled for the user; checking it from code shows what it would do.
    g->tarvo_button->setChecked(true);
    EXPECT_TRUE(g->parlonet_button->isChecked() == false);
    EXPECT_TRUE(g->tarvo_hint->isVisible());
    EXPECT_EQ(items(g->server_box), TARVO);
    EXPECT_EQ(g->server_box->currentText(), TARVO[0]);
    // Selects an entry other than the first, so that the way back shows the selection starting
    // again at the top and not keeping its row number.
    g->server_box->setCurrentIndex(3);
    g->parlonet_button->setChecked(true);
    EXPECT_FALSE(g->tarvo_hint->isVisible());
    EXPECT_EQ(items(g->server_box), PARLONET);
    EXPECT_EQ(g->server_box->currentText(), PARLONET[0]);

    // fill_servers keeps the host shown when the list has it.
    g->server_box->setCurrentIndex(2);
    // Without an argument the host now shown is looked up again after the refill, so row 2 stays
    // selected.
    g->fill_servers();
    EXPECT_EQ(g->server_box->currentText(), PARLONET[2]);
    g->fill_servers(QStringLiteral(" dir4.parlonet.net "));
    EXPECT_EQ(g->server_box->currentText(), PARLONET[3]);
    // Still four entries after the refills, so each one replaces the list and does not add to it.
    EXPECT_EQ(g->server_box->count(), 4);

    // The hint's link: the site as its own visible text, opened by the browser.
    const QString site = QString::fromLatin1(core::directory::TARVO_SITE);
    EXPECT_TRUE(g->tarvo_hint->openExternalLinks());
    EXPECT_EQ(g->tarvo_hint->textFormat(), Qt::RichText);
    EXPECT_TRUE(g->tarvo_hint->text().startsWith(
        QStringLiteral("Tarvo is an experimental network similar to Parlonet")));
    EXPECT_TRUE(g->tarvo_hint->text().endsWith(
        QStringLiteral("More information at <a href=\"%1\">%1</a>.").arg(site)))
        << g->tarvo_hint->text().toStdString();
}

// Runs stored numbers and names against a given device list and checks both what is offered and
// what is selected.
TEST_F(SettingsDialogTest, DeviceListsOfferTheSystemDefaultAndTheDevices) {
    struct Case {
        const char* what;
        app::audio_devices::DeviceList devices;
        Snapshot stored;
        QString input, output;  // shown
    };
    const app::audio_devices::DeviceList none;
    // A stored name decides over the number. In "device moved" the number alone would select the
    // HDMI output, but the name finds the headset. In "named device gone" number 2 exists under
    // another name, so the default is taken and not a different device. Without a name the number
    // alone counts, and only among devices of that direction.
    const Case cases[] = {
        {"no devices",
         none,
         {{"audio_in", "1"}, {"audio_out", "0"}},
         "System default",
         "System default"},
        {"nothing stored", four_devices(), {}, "System default", "System default"},
        {"stored numbers",
         four_devices(),
         {{"audio_in", "2"}, {"audio_out", "1"}},
         "USB Headset: Audio",
         "HDA Intel PCH: HDMI 0"},
        {"number beyond the list",
         four_devices(),
         {{"audio_in", "7"}, {"audio_out", "7"}},
         "System default",
         "System default"},
        {"not a number",
         four_devices(),
         {{"audio_in", "two"}, {"audio_out", "1.5"}},
         "System default",
         "System default"},
        // An input number that is an output only device.
        {"number of another kind",
         four_devices(),
         {{"audio_in", "1"}},
         "System default",
         "System default"},
        {"stored number and name agree",
         four_devices(),
         {{"audio_in", "2"}, {"audio_in_name", "USB Headset: Audio"}},
         "USB Headset: Audio",
         "System default"},
        // The headset was renumbered: its name finds it.
        {"device moved",
         four_devices(),
         {{"audio_out", "1"}, {"audio_out_name", "USB Headset: Audio"}},
         "System default",
         "USB Headset: Audio"},
        {"named device gone",
         four_devices(),
         {{"audio_in", "2"}, {"audio_in_name", "Webcam C270: Mono"}},
         "System default",
         "System default"},
    };
    for (const Case& c : cases) {
        settings_->clear();
        store(c.stored);
        auto d = make(c.devices);
        const ui::AudioPage* a = d->audio_page();
        // Each expected list starts with the default, which is offered even when there is no
        // device at all.
        QStringList inputs{"System default"}, outputs{"System default"};
        for (const auto& dev : c.devices.inputs) inputs << dev.name;
        for (const auto& dev : c.devices.outputs) outputs << dev.name;
        EXPECT_EQ(items(a->input_box), inputs) << c.what;
        EXPECT_EQ(items(a->output_box), outputs) << c.what;
        EXPECT_EQ(a->input_box->currentText(), c.input) << c.what;
        EXPECT_EQ(a->output_box->currentText(), c.output) << c.what;
    }
}

// Saves without devices, with chosen ones and after going back to the default, checking that
// number and name are always written as a pair.
TEST_F(SettingsDialogTest, DevicesAreSavedByNumberAndName) {
    {
        auto d = make(app::audio_devices::DeviceList{});
        d->save();
        const Snapshot s = snapshot();
        EXPECT_EQ(s.value("audio_in"), "-1");
        EXPECT_EQ(s.value("audio_out"), "-1");
        // The fallback "absent" tells an empty name that was written from a key that was not
        // written at all.
        EXPECT_EQ(s.value("audio_in_name", "absent"), "");
        EXPECT_EQ(s.value("audio_out_name", "absent"), "");
    }
    auto d = make();
    d->audio_page()->input_box->setCurrentIndex(2);   // device 2
    d->audio_page()->output_box->setCurrentIndex(2);  // device 1
    d->save();
    Snapshot s = snapshot();
    // What is stored is the device's own number and not its row: row 0 is the default, so output
    // row 2 is device 1.
    EXPECT_EQ(s.value("audio_in"), "2");
    EXPECT_EQ(s.value("audio_in_name"), "USB Headset: Audio");
    EXPECT_EQ(s.value("audio_out"), "1");
    EXPECT_EQ(s.value("audio_out_name"), "HDA Intel PCH: HDMI 0");
    // Back to the default: the name goes with the number.
    d->audio_page()->input_box->setCurrentIndex(0);
    // The same dialog saves again, so the empty name has to overwrite the one stored a moment ago.
    d->save();
    s = snapshot();
    EXPECT_EQ(s.value("audio_in"), "-1");
    EXPECT_EQ(s.value("audio_in_name", "absent"), "");
}

// Reads the flag in its different spellings and checks that saving brings it to "1" or "0".
TEST_F(SettingsDialogTest, RogerBeepFollowsTheStoredFlag) {
    struct Case {
        const char* stored;  // nullptr: absent
        bool checked;
    };
    // An absent key means on, while a key with an empty value means off. " Yes " shows that blanks
    // and capitals do not matter.
    const Case cases[] = {{nullptr, true}, {"1", true},    {"0", false},
                          {" Yes ", true}, {"off", false}, {"", false}};
    for (const Case& c : cases) {
        settings_->clear();
        if (c.stored) store({{"audio/roger_beep", c.stored}});
        auto d = make();
        QCheckBox* beep = d->audio_page()->roger_beep_box;
        EXPECT_EQ(beep->isChecked(), c.checked) << c.stored;
        EXPECT_EQ(beep->text(), QStringLiteral("Beep when the other station stops transmitting"));
        d->save();
        EXPECT_EQ(snapshot().value("audio/roger_beep"), c.checked ? "1" : "0") << c.stored;
        // Turning the box over and saving again shows that the value written comes from the box
        // and is not the one that was read.
        beep->setChecked(!c.checked);
        d->save();
        EXPECT_EQ(snapshot().value("audio/roger_beep"), c.checked ? "0" : "1") << c.stored;
    }
}

// Another feature's keys, a clear password an older version left, and the
// account as the dialog finds it.
const Snapshot BEFORE = {
    {"language", "en"},
    {"callsign", "EA4ABC"},
    {"password", "old-clear"},
    {"description", "Ana, Madrid"},
    {"server", "dir2.parlonet.net"},
    {"audio_in", "0"},
    {"audio_out", "3"},
    {"audio/roger_beep", "0"},
    {"proxy/mode", "custom"},
    {"proxy/host", "proxy.example.org"},
    {"aprs/enabled", "1"},
    {"layout/state", "AAAA"},
    {"stations/favorites/parlonet", "EA1AA"},
};

// Compares the complete settings before and after, so a key changed by mistake is noticed just
// like one that was not written.
TEST_F(SettingsDialogTest, OkWritesExactlyTheKeysOfTheTwoPages) {
    store(BEFORE);
    auto d = make();
    ui::GeneralPage* g = d->general_page();
    g->callsign_edit->setText(QStringLiteral("ea4zzz "));
    g->password_edit->setText(QStringLiteral(" new pass "));
    g->description_edit->setText(QStringLiteral("  Ana, Toledo "));
    g->server_box->setCurrentIndex(3);
    d->audio_page()->output_box->setCurrentIndex(1);
    d->audio_page()->roger_beep_box->setChecked(true);
    // With no problem found, accept() only closes the dialog. The settings must be the same
    // afterwards; the writing is left to the save() below.
    d->accept();
    ASSERT_EQ(d->result(), QDialog::Accepted);
    EXPECT_EQ(snapshot(), BEFORE) << "accept() wrote";

    EXPECT_EQ(d->save(), QStringLiteral("en"));
    Snapshot expected = BEFORE;
    // The clear password has to go, because saving puts the password into the secret store.
    expected.remove("password");
    expected["callsign"] = "EA4ZZZ";
    expected["description"] = "Ana, Toledo";
    expected["server"] = "dir4.parlonet.net";
    expected["audio_in"] = "0";
    // The input device was not touched, yet its name is new: only the number was stored before,
    // and saving adds the name that belongs to it.
    expected["audio_in_name"] = "HDA Intel PCH: ALC892 Analog";
    expected["audio_out"] = "0";
    expected["audio_out_name"] = "HDA Intel PCH: ALC892 Analog";
    expected["audio/roger_beep"] = "1";
    // Equality over the whole map also proves that the keys of proxy, APRS, layout and station
    // lists came through unchanged.
    EXPECT_EQ(snapshot(), expected);
    // The blanks around the password are kept, unlike those around callsign and description, since
    // they may be part of it.
    EXPECT_EQ(secrets_.platform_contents().value("password"), QStringLiteral(" new pass "));
}

// Changes fields on both pages and then presses Cancel, so that a write at any earlier moment,
// such as on each edit, would be found.
TEST_F(SettingsDialogTest, CancelWritesNothing) {
    store(BEFORE);
    const Snapshot before = snapshot();
    {
        auto d = make();
        d->show();
        ui::GeneralPage* g = d->general_page();
        g->language_box->setCurrentIndex(g->language_box->count() - 1);
        g->callsign_edit->setText(QStringLiteral("ea9xx"));
        g->password_edit->setText(QStringLiteral("typed"));
        g->description_edit->setText(QStringLiteral("changed"));
        g->server_box->setCurrentIndex(1);
        d->audio_page()->input_box->setCurrentIndex(2);
        d->audio_page()->output_box->setCurrentIndex(3);
        d->audio_page()->roger_beep_box->setChecked(true);
        d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
        EXPECT_EQ(d->result(), QDialog::Rejected);
        EXPECT_FALSE(d->isVisible());
    }
    // Compared after the block has destroyed the dialog, so a write made on closing or destruction
    // would show as well.
    EXPECT_EQ(snapshot(), before);
    // The settings held a clear password and the dialog displayed it, but without a save it must
    // not have been moved into the store.
    EXPECT_TRUE(secrets_.platform_contents().isEmpty());
}

// Follows one password from an old clear value through the store to its removal. The steps build
// on each other, each using what the save before it left.
TEST_F(SettingsDialogTest, PasswordLivesInTheSecretStoreOnly) {
    // A clear value left in the file is shown when the store has none...
    store({{"password", "clear-one"}});
    {
        auto d = make();
        EXPECT_EQ(d->general_page()->password_edit->text(), QStringLiteral("clear-one"));
        // Nothing was typed here, so a save moves the old value even when the user never touches
        // the field.
        d->save();
    }
    // ...and saving moves it: into the store, out of the file.
    EXPECT_FALSE(snapshot().contains("password"));
    EXPECT_EQ(secrets_.platform_contents().value("password"), QStringLiteral("clear-one"));

    // The store's value wins over a clear one, and a typed one replaces both.
    store({{"password", "stale"}});
    auto d = make();
    EXPECT_EQ(d->general_page()->password_edit->text(), QStringLiteral("clear-one"));
    d->general_page()->password_edit->setText(QStringLiteral("  spaced out  "));
    d->save();
    EXPECT_FALSE(snapshot().contains("password"));
    EXPECT_EQ(secrets_.platform_contents().value("password"), QStringLiteral("  spaced out  "));
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Searches the raw bytes of the file, which would find the password under any other key too,
    // where the check above looks at one key only.
    EXPECT_FALSE(file.readAll().contains("spaced"));

    // Emptied: no secret left anywhere.
    d->general_page()->password_edit->clear();
    // Saving an empty field removes the entry from the store and does not leave an empty one
    // behind.
    d->save();
    EXPECT_FALSE(secrets_.platform_contents().contains("password"));
    EXPECT_FALSE(snapshot().contains("password"));
}

// The pages of later versions reach accept() through these hooks.
class SeamDialog : public SettingsDialog {
  public:
    using SettingsDialog::SettingsDialog;
    QList<Problem> proxy, aprs, ehamlog;
    QList<QPair<QString, int>> shown;  // text, tab current when shown
    // Off by default, so that problems are only recorded; a real box would block the test in its
    // own event loop until someone closed it.
    bool real_boxes = false;

  protected:
    QList<Problem> proxy_problems() override { return proxy; }
    QList<Problem> aprs_problems() override { return aprs; }
    QList<Problem> ehamlog_problems() override { return ehamlog; }
    void show_problem(const Problem& p) override {
        // Recorded before the base class is called, so the tab noted is the one current when the
        // problem comes up.
        shown.append({p.text, tabs->currentIndex()});
        if (real_boxes) SettingsDialog::show_problem(p);
    }
};

using Problem = SettingsDialog::Problem;
using Kind = Problem::Kind;

// Presses OK with different sets of problems and checks which are shown, which tab is current
// afterwards and whether the dialog closed.
TEST_F(SettingsDialogTest, OkStopsAtTheFirstBlockingProblemInPageOrder) {
    struct Case {
        const char* what;
        QList<Problem> proxy, aprs, ehamlog;
        QStringList shown;
        int tab;  // current afterwards
        bool accepted;
    };
    // The number is the tab to go to: 1 for Proxy, 3 for APRS, 4 for Beacon and 5 for eHamLog. The
    // information carries -1 and leaves the user's tab as it is.
    const Problem host{Kind::Warning, 1, "Proxy", "host"};
    const Problem callsign{Kind::Warning, 3, "APRS", "callsign"};
    const Problem position{Kind::Warning, 4, "APRS", "position"};
    const Problem passcode{Kind::Information, -1, "APRS", "passcode"};
    const Problem login{Kind::Warning, 5, "eHamLog", "login"};
    // A warning ends the check, while information is shown and the check goes on. With a passcode
    // note and a login warning both are shown and the dialog stays on tab 5; with the position
    // warning ahead of the note, the note is never reached.
    const Case cases[] = {
        {"nothing wrong", {}, {}, {}, {}, 0, true},
        {"proxy before APRS", {host}, {callsign}, {}, {"host"}, 1, false},
        {"first of a page", {}, {callsign, position}, {login}, {"callsign"}, 3, false},
        {"information only", {}, {passcode}, {}, {"passcode"}, 0, true},
        {"information, then a block", {}, {passcode}, {login}, {"passcode", "login"}, 5, false},
        {"block before information", {}, {position, passcode}, {}, {"position"}, 4, false},
    };
    for (const Case& c : cases) {
        SeamDialog d(*settings_, secrets_, four_devices());
        d.proxy = c.proxy;
        d.aprs = c.aprs;
        d.ehamlog = c.ehamlog;
        d.show();
        ok_button(d)->click();
        QStringList texts;
        for (const auto& [text, tab] : d.shown) texts << text;
        EXPECT_EQ(texts, c.shown) << c.what;
        EXPECT_EQ(d.tabs->currentIndex(), c.tab) << c.what;
        // A dialog that has not finished also gives Rejected as its result, so only its visibility
        // shows that OK was stopped and the dialog not closed.
        EXPECT_EQ(d.isVisible(), !c.accepted) << c.what;
        EXPECT_EQ(d.result(), c.accepted ? QDialog::Accepted : QDialog::Rejected) << c.what;
        // The information box comes up over the page the user was on.
        if (!d.shown.isEmpty() && d.shown.first().first == "passcode") {
            EXPECT_EQ(d.shown.first().second, 0) << c.what;
        }
    }
    // The hooks of this version find nothing: OK closes at once.
    auto plain = make();
    plain->show();
    ok_button(*plain)->click();
    EXPECT_EQ(plain->result(), QDialog::Accepted);
}

// Lets the real message boxes appear and looks at them from inside, which the recording alone
// cannot do.
TEST_F(SettingsDialogTest, ProblemBoxesAreModalAndPlain) {
    SeamDialog d(*settings_, secrets_, four_devices());
    d.real_boxes = true;
    d.aprs = {{Kind::Information, -1, "APRS", "<b>not bold</b>"}};
    d.ehamlog = {{Kind::Warning, 5, "eHamLog", "no user"}};
    d.show();
    struct Seen {
        QString title, text;
        QMessageBox::Icon icon;
        Qt::TextFormat format;
    };
    QList<Seen> seen;
    // Each box is closed from inside its own modal loop; a box that never came
    // leaves the timer to fire once more at most, harmlessly.
    std::function<void()> close_box = [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Without a message box in front there is nothing to read or close, and the chain of
        // timers ends here.
        if (!box) return;
        // The values are copied now, because the box must not be used any more once it has been
        // closed.
        seen.append({box->windowTitle(), box->text(), box->icon(), box->textFormat()});
        // Scheduled before the click, since accept() goes straight on to the second box, whose
        // event loop then runs this timer. After two boxes no further one is set.
        if (seen.size() < 2) QTimer::singleShot(0, close_box);
        box->button(QMessageBox::Ok)->click();
    };
    // Has to be queued first: accept() does not return while a box is open, so nothing after it
    // could close the box.
    QTimer::singleShot(0, close_box);
    d.accept();
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[0].title, "APRS");
    EXPECT_EQ(seen[0].icon, QMessageBox::Information);
    EXPECT_EQ(seen[0].format, Qt::PlainText);
    EXPECT_EQ(seen[1].text, "no user");
    EXPECT_EQ(seen[1].icon, QMessageBox::Warning);
    // The information alone would have let the dialog close; the warning after it keeps it open
    // and on its own tab.
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.tabs->currentIndex(), 5);
}

// Collects the visible texts while the marking translator is active. A text without the mark was
// either not translated or not set again when the language changed.
TEST_F(SettingsDialogTest, EveryTextIsTranslatedAndFollowsALanguageChange) {
    auto d = make();
    test_util::MarkTranslator mark;
    QCoreApplication::installTranslator(&mark);
    test_util::settle();
    const QString M = test_util::MarkTranslator::MARK;
    QStringList texts{d->windowTitle()};
    for (int i = 0; i < d->tabs->count(); ++i) texts << d->tabs->tabText(i);
    // findChildren() searches the whole tree and includes hidden widgets, so the hint that is not
    // shown is checked as well. Empty labels have no text to mark and are left out.
    for (const QLabel* label : d->findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) texts << label->text();
    }
    for (const QAbstractButton* b : d->findChildren<QRadioButton*>()) texts << b->text();
    texts << d->audio_page()->roger_beep_box->text() << d->audio_page()->input_box->itemText(0)
          << d->audio_page()->output_box->itemText(0);
    // Removed before the expectations, which work on the collected copies. The last two checks
    // then show that the dialog also follows the way back.
    QCoreApplication::removeTranslator(&mark);
    test_util::settle();
    for (const QString& t : texts) EXPECT_TRUE(t.startsWith(M)) << t.toStdString();
    EXPECT_EQ(d->tabs->tabText(0), QStringLiteral("General"));
    EXPECT_EQ(d->audio_page()->input_box->itemText(0), QStringLiteral("System default"));
}

}  // namespace
