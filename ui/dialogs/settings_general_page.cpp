/*
 * Builds the form for language, directory account, network and server, and moves its values
 * between the widgets and the stores. The checked network button decides which server list is
 * offered, and switching it refills that list and shows or hides the network's hint row. load
 * fills the widgets and works out the network from the stored server, as no network choice is
 * stored. The accessors clean up what was typed, and save_account writes through them. Label texts
 * are set in one place, so a language change can repeat it.
 */
#include "ui/dialogs/settings_general_page.h"

#include "app/secret_store.h"
#include "app/settings.h"
#include "core/directory_client.h"
#include "ui/dialogs/settings_form.h"
#include "ui/languages.h"
#include "ui/widgets/upper_case_edit.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

namespace ui {

namespace {

const QString KEY_LANGUAGE = QStringLiteral("language");
const QString KEY_CALLSIGN = QStringLiteral("callsign");
const QString KEY_PASSWORD = QStringLiteral("password");
const QString KEY_DESCRIPTION = QStringLiteral("description");
const QString KEY_SERVER = QStringLiteral("server");

// Ids in the button group only; the code asks tarvo_button whether it is checked.
enum Network { PARLONET, TARVO };

// A code without an entry in LANGUAGES is shown as the code itself, so that language can still be
// chosen.
QString display_name(const QString& code) {
    for (const auto& [c, name] : LANGUAGES) {
        if (c == code) return name;
    }
    return code;
}

}  // namespace

GeneralPage::GeneralPage(QWidget* parent) : QWidget(parent) {
    language_box = new QComboBox;
    for (const QString& code : available_languages())
        language_box->addItem(display_name(code), code);

    callsign_edit = new QLineEdit;
    // The limit also applies to setText: a stored callsign of 14 characters would be cut to 12 on
    // load.
    callsign_edit->setMaxLength(CALLSIGN_MAX);
    keep_upper_case(callsign_edit);
    password_edit = new QLineEdit;
    password_edit->setEchoMode(QLineEdit::Password);
    description_edit = new QLineEdit;

    parlonet_button = new QRadioButton;
    tarvo_button = new QRadioButton;
    tarvo_button->setEnabled(TARVO_ENABLED);
    network_ = new QButtonGroup(this);
    network_->setExclusive(true);
    network_->addButton(parlonet_button, PARLONET);
    network_->addButton(tarvo_button, TARVO);
    // Checked before the signal is connected: network_changed needs the layout and server_box,
    // which do not exist yet.
    parlonet_button->setChecked(true);
    connect(network_, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        // Both buttons report a switch; the one now checked does the work.
        if (checked) network_changed();
    });

    tarvo_hint = settings_form::hint();
    tarvo_hint->setTextFormat(Qt::RichText);
    tarvo_hint->setOpenExternalLinks(true);
    tarvo_hint->setTextInteractionFlags(Qt::TextBrowserInteraction);

    server_box = new QComboBox;
    server_box->setEditable(false);
    credentials_hint = settings_form::hint();

    language_label_ = new QLabel;
    callsign_label_ = new QLabel;
    password_label_ = new QLabel;
    description_label_ = new QLabel;
    network_label_ = new QLabel;
    server_label_ = new QLabel;

    auto* form = new QFormLayout(this);
    form->addRow(language_label_, language_box);
    form->addRow(callsign_label_, callsign_edit);
    form->addRow(password_label_, password_edit);
    form->addRow(description_label_, description_edit);
    form->addRow(network_label_, settings_form::row({{parlonet_button, 0}, {tarvo_button, 0}}));
    form->addRow(new QLabel, tarvo_hint);
    // Six rows exist at this point, so the hint's index is 5. A row inserted above it later would
    // shift the hint and make this number stale.
    tarvo_row_ = form->rowCount() - 1;
    form->addRow(server_label_, server_box);
    form->addRow(new QLabel, credentials_hint);

    show_tarvo_hint();
    fill_servers(core::directory::DEFAULT_SERVERS.first());
    retranslate();
}

void GeneralPage::retranslate() {
    language_label_->setText(tr("Language"));
    callsign_label_->setText(tr("Callsign"));
    password_label_->setText(tr("Password"));
    description_label_->setText(tr("Description"));
    network_label_->setText(tr("Network"));
    server_label_->setText(tr("Server"));
    parlonet_button->setText(tr("Parlonet compatibility"));
    tarvo_button->setText(tr("Tarvo (experimental)"));
    const QString site = QString::fromLatin1(core::directory::TARVO_SITE).toHtmlEscaped();
    // The sentence is escaped before the link goes in; escaping afterwards would turn the anchor's
    // own tags into visible text. %1 passes through escaping unchanged.
    tarvo_hint->setText(
        tr("Tarvo is an experimental network similar to Parlonet, with its own registration: a "
           "Parlonet account does not work here. More information at %1.")
            .toHtmlEscaped()
            .arg(QStringLiteral("<a href=\"%1\">%1</a>").arg(site)));
    credentials_hint->setText(
        tr("These are the credentials the Connect button uses: with them filled in it logs in to "
           "the directory without asking again."));
}

void GeneralPage::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

// The whole row, so no empty label keeps its place while the hint is hidden.
void GeneralPage::show_tarvo_hint() {
    static_cast<QFormLayout*>(layout())->setRowVisible(tarvo_row_, tarvo_button->isChecked());
}

void GeneralPage::network_changed() {
    show_tarvo_hint();
    fill_servers();
}

void GeneralPage::fill_servers(const std::optional<QString>& wanted) {
    // Must be read before clear(), which empties the current text.
    const QString host = wanted.value_or(server_box->currentText()).trimmed();
    const QStringList& servers = tarvo_button->isChecked() ? core::directory::TARVO_SERVERS
                                                           : core::directory::DEFAULT_SERVERS;
    server_box->clear();
    server_box->addItems(servers);
    // indexOf gives -1 for a host not in the list, which becomes 0, the first entry.
    server_box->setCurrentIndex(std::max<qsizetype>(0, servers.indexOf(host)));
}

void GeneralPage::load(const QSettings& settings, app::SecretStore& secrets) {
    const int language = language_box->findData(settings.value(KEY_LANGUAGE).toString());
    // An unknown or missing language code gives -1 and selects the first entry.
    language_box->setCurrentIndex(std::max(0, language));

    callsign_edit->setText(settings.value(KEY_CALLSIGN).toString());
    password_edit->setText(app::read_secret(secrets, settings, KEY_PASSWORD));
    description_edit->setText(settings.value(KEY_DESCRIPTION).toString());

    QString server =
        app::settings::read_text(settings, KEY_SERVER, core::directory::DEFAULT_SERVERS.first());
    bool tarvo = core::is_tarvo(server);
    // Disabling the button stops clicks but not setChecked, so the choice is also refused here.
    // Only the displayed server changes; the stored one stays until save_account.
    if (tarvo && !TARVO_ENABLED) {
        server = core::directory::DEFAULT_SERVERS.first();
        tarvo = false;
    }
    (tarvo ? tarvo_button : parlonet_button)->setChecked(true);
    // Checking a button that is already checked emits nothing, so both steps are done explicitly.
    // If the network did switch, the signal has already refilled the list, and this call then
    // selects the stored server.
    show_tarvo_hint();
    fill_servers(server);
}

void GeneralPage::save_account(QSettings& settings, app::SecretStore& secrets) const {
    settings.setValue(KEY_CALLSIGN, callsign());
    app::save_secret(secrets, settings, KEY_PASSWORD, password());
    settings.setValue(KEY_DESCRIPTION, description());
    settings.setValue(KEY_SERVER, server());
}

QString GeneralPage::language() const {
    return language_box->currentData().toString();
}

QString GeneralPage::callsign() const {
    // Upper-cased here too, so the saved value does not depend on the edit field's own handling.
    return callsign_edit->text().trimmed().toUpper();
}

QString GeneralPage::password() const {
    // Not trimmed, because spaces may belong to a password.
    return password_edit->text();
}

QString GeneralPage::description() const {
    return description_edit->text().trimmed();
}

QString GeneralPage::server() const {
    return server_box->currentText().trimmed();
}

}  // namespace ui
