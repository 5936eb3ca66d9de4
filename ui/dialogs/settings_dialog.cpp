/*
 * Puts the preferences pages into one tabbed dialog and runs them from loading to saving. The
 * constructor creates the pages, loads the stored values and sets the texts last, through
 * retranslate(), which also runs on a language change. OK leads to accept(), which only gathers
 * and shows problems and then closes the dialog; writing is left to a separate call of save(). The
 * general and audio pages do real work here, while the others are placeholders with empty hooks.
 */
#include "ui/dialogs/settings_dialog.h"

#include "app/secret_store.h"
#include "ui/dialogs/settings_audio_page.h"
#include "ui/dialogs/settings_form.h"
#include "ui/dialogs/settings_general_page.h"
#include "ui/theme/theme.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QFormLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace ui {

namespace {

const QString KEY_LANGUAGE = QStringLiteral("language");

}  // namespace

// The device list is read once, here; the open dialog does not follow devices plugged in later.
SettingsDialog::SettingsDialog(QSettings& settings, app::SecretStore& secrets, QWidget* parent)
    : SettingsDialog(settings, secrets, app::audio_devices::list(), parent) {}

// Both stores are kept as references and used again in save(), so they must outlive the dialog.
SettingsDialog::SettingsDialog(QSettings& settings, app::SecretStore& secrets,
                               const app::audio_devices::DeviceList& devices, QWidget* parent)
    : QDialog(parent), settings_(settings), secrets_(secrets) {
    setMinimumWidth(MIN_WIDTH);

    // Created without a parent; addTab() below hands each page to the tab widget, which then owns
    // it.
    general_ = new GeneralPage;
    audio_ = new AudioPage(devices);
    general_->load(settings_, secrets_);
    audio_->load(settings_);

    tabs = new QTabWidget(this);
    // All six titles in sight: the dialog grows to them rather than scrolling.
    tabs->setUsesScrollButtons(false);
    // Titles stay empty until retranslate(). The returned indexes are kept for setting them,
    // except for the audio page, which is looked up with indexOf().
    general_tab = tabs->addTab(general_, QString());
    proxy_tab = tabs->addTab(build_proxy(), QString());
    tabs->addTab(audio_, QString());
    aprs_tab = tabs->addTab(build_aprs(), QString());
    beacon_tab = tabs->addTab(build_beacon(), QString());
    eham_tab = tabs->addTab(build_ehamlog(), QString());

    load_aprs();
    load_ehamlog();
    load_proxy();

    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    QPushButton* ok = buttons_->button(QDialogButtonBox::Ok);
    ok->setObjectName(QStringLiteral("primary"));
    // The box has already laid out (and so styled) its buttons: style it anew.
    theme::repolish(ok);
    // This reaches the override, so OK runs the checks before the dialog can close.
    connect(buttons_, &QDialogButtonBox::accepted, this, &SettingsDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &SettingsDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs);
    layout->addWidget(buttons_);
    retranslate();
}

void SettingsDialog::retranslate() {
    setWindowTitle(tr("Preferences"));
    tabs->setTabText(general_tab, tr("General"));
    tabs->setTabText(proxy_tab, tr("Proxy"));
    tabs->setTabText(tabs->indexOf(audio_), tr("Audio"));
    tabs->setTabText(aprs_tab, tr("APRS"));
    tabs->setTabText(beacon_tab, tr("Beacon"));
    tabs->setTabText(eham_tab, tr("eHamLog"));
    for (QLabel* label : placeholders_) label->setText(tr("Coming in a later version."));
}

void SettingsDialog::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QDialog::changeEvent(event);
}

// The pages that later versions bring: until then a page saying so, and hooks
// that read, write and check nothing.
QWidget* SettingsDialog::placeholder_page() {
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    QLabel* hint = settings_form::hint();
    form->addRow(hint);
    // Remembered so that retranslate() can set the text; the label is empty until then.
    placeholders_.append(hint);
    return page;
}

// Each tab gets a page of its own, because a widget can sit in only one place.
QWidget* SettingsDialog::build_proxy() {
    return placeholder_page();
}
QWidget* SettingsDialog::build_aprs() {
    return placeholder_page();
}
QWidget* SettingsDialog::build_beacon() {
    return placeholder_page();
}
QWidget* SettingsDialog::build_ehamlog() {
    return placeholder_page();
}
void SettingsDialog::load_aprs() {}
void SettingsDialog::load_ehamlog() {}
void SettingsDialog::load_proxy() {}
void SettingsDialog::save_aprs() {}
void SettingsDialog::save_ehamlog() {}
void SettingsDialog::save_proxy() {}

// Custom host missing; public proxy without a host.
QList<SettingsDialog::Problem> SettingsDialog::proxy_problems() {
    // An empty list raises no objection, so accept() goes on.
    return {};
}
// APRS without callsign; beacon without position; a passcode that does not match
// (information only).
QList<SettingsDialog::Problem> SettingsDialog::aprs_problems() {
    return {};
}
// Spot service enabled without user or password.
QList<SettingsDialog::Problem> SettingsDialog::ehamlog_problems() {
    return {};
}

void SettingsDialog::show_problem(const Problem& problem) {
    QMessageBox box(
        problem.kind == Problem::Kind::Warning ? QMessageBox::Warning : QMessageBox::Information,
        problem.title, problem.text, QMessageBox::Ok, this);
    // Markup in the text is shown literally instead of being interpreted.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void SettingsDialog::accept() {
    // All three checks run before the first box appears, and their order is the order of the
    // boxes. Given an information, a warning and another warning, the user sees the first two and
    // the dialog stays open; the third is not shown.
    const QList<Problem> problems = proxy_problems() + aprs_problems() + ehamlog_problems();
    for (const Problem& problem : problems) {
        if (problem.tab >= 0) tabs->setCurrentIndex(problem.tab);
        show_problem(problem);
        if (problem.kind == Problem::Kind::Warning) return;
    }
    // Reached with no problems or with information only. The base class closes the dialog with the
    // Accepted result; nothing has been stored yet.
    QDialog::accept();
}

QString SettingsDialog::save() {
    const QString language = general_->language();
    // Written here because the general page's save_account() leaves the language out.
    settings_.setValue(KEY_LANGUAGE, language);
    audio_->save(settings_);
    // The only step here that is given the secret store: the account password goes through it.
    general_->save_account(settings_, secrets_);
    save_aprs();
    save_ehamlog();
    save_proxy();
    return language;
}

}  // namespace ui
