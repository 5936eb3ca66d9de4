#include "ui/main_window.h"

#include "app/version.h"
#include "ui/dialogs/settings_dialog.h"
#include "ui/flows/directory_session.h"
#include "ui/flows/logbook_flow.h"
#include "ui/flows/qso_flow.h"
#include "ui/flows/update_flow.h"
#include "ui/languages.h"
#include "ui/panels/log_panel.h"
#include "ui/panels/panel.h"
#include "ui/panels/qso_panel.h"
#include "ui/panels/stations_panel.h"
#include "ui/theme/theme.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolBar>
#include <QTreeView>

namespace ui {

MainWindow::MainWindow(std::unique_ptr<QSettings> settings,
                       std::shared_ptr<app::SecretStore> secrets, QWidget* parent)
    : QMainWindow(parent), settings_(std::move(settings)), secrets_(std::move(secrets)) {
    if (!settings_) settings_ = app::settings::open_store();
    if (!secrets_) secrets_ = std::make_shared<app::KeychainSecretStore>();
    setObjectName(QStringLiteral("ParlonetMainWindow"));
    // Before the actions: the connect action's rule asks the session.
    session_ = new DirectorySession(*this);
    // A laptop screen is smaller than the window; there the status bar and the
    // bottom docks would be out of reach.
    if (const QScreen* here = screen())
        setGeometry(fit_window(DEFAULT_SIZE, here->availableGeometry(), FRAME_ALLOWANCE));
    else
        resize(DEFAULT_SIZE);
    auto* central = new QWidget(this);
    central->setFixedWidth(0);
    setCentralWidget(central);
    setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowNestedDocks |
                   QMainWindow::AllowTabbedDocks);
    setTabPosition(Qt::BottomDockWidgetArea, QTabWidget::North);

    build_panels();
    qso_flow_ = new QsoFlow(*this);
    session_->set_qso(qso_flow_->seam());
    connect(stations_, &StationsPanel::stationActivated, qso_flow_, &QsoFlow::start_qso);
    connect(qso_, &QsoPanel::pttToggled, qso_flow_, &QsoFlow::on_ptt);
    connect(qso_, &QsoPanel::chatSent, qso_flow_, &QsoFlow::send_chat);
    connect(qso_, &QsoPanel::hangupRequested, qso_flow_, &QsoFlow::stop_qso);
    build_actions();
    build_toolbar();
    build_menus();
    logbook_flow_ = new LogbookFlow(*settings_, logbook_, heard_, this);
    logbook_flow_->open_logbook();
    build_status_bar();
    // Passwords that can only be kept for this run are worth a word to the user.
    connect(secrets_.get(), &app::SecretStore::sessionOnly, this, [this](const QString& text) {
        log_->append(QStringLiteral("[%1]").arg(text));
        statusBar()->showMessage(text, SESSION_ONLY_NOTICE_MS);
    });
    // The window opens on the station list, not in a text field: no cursor
    // blinking away in the filter box, and keys reach the window.
    stations_->view()->setFocus();

    // The arrangement built so far is what "Reset layout" goes back to.
    default_state_ = saveState(LAYOUT_VERSION);
    restore_layout();

    retranslate();
    show_status([] { return tr("Disconnected"); });

    update_flow_ = new UpdateFlow(this);
    update_flow_->schedule(UPDATE_DELAY_MS);
    update_first_start();
}

MainWindow::~MainWindow() {
    // The worker thread ends before anything it reports to goes away; the QSO
    // ends while its panels are still there.
    qso_flow_->shutdown();
    session_->shutdown();
    // The docks report their hiding while QWidget tears them down, after this
    // object's own members are gone.
    for (const auto& [dock, panel] : docks_) {
        disconnect(dock, nullptr, this, nullptr);
        dock->removeEventFilter(this);
    }
}

// ---------------------------------------------------------------------------
// Status bar

void MainWindow::build_status_bar() {
    QStatusBar* bar = statusBar();
    // The state is a label of its own rather than the bar's message: Qt uses the
    // message for hover tips and clears it whenever a menu item without one is
    // hovered. A tip covers the label for a moment; the label stays.
    status_line_ = new QLabel(bar);
    status_line_->setObjectName(QStringLiteral("status_line"));
    // Status texts carry station names and server replies.
    status_line_->setTextFormat(Qt::PlainText);
    bar->addWidget(status_line_, 1);
    for (QLabel** badge : {&nat_badge_, &aprs_badge_, &ehamlog_badge_}) {
        *badge = new QLabel(bar);
        (*badge)->setObjectName(QStringLiteral("badge"));
        // Badge texts carry server-given values; never read them as markup.
        (*badge)->setTextFormat(Qt::PlainText);
        (*badge)->hide();
        bar->addPermanentWidget(*badge);
    }
}

void MainWindow::set_status(const QString& text) {
    status_fn_ = nullptr;
    status_line_->setText(text);
}

void MainWindow::show_status(std::function<QString()> text) {
    status_fn_ = std::move(text);
    status_line_->setText(status_fn_());
}

QString MainWindow::status_text() const {
    return status_line_->text();
}

void MainWindow::set_nat(int port) {
    nat_badge_->setText(QStringLiteral("NAT :%1").arg(port));
    nat_badge_->show();
}

// ---------------------------------------------------------------------------
// Connect state, language, translation

void MainWindow::set_connect_state(bool connected) {
    connected_ = connected;
    // While a lost link waits to come back, the action cancels the wait.
    const bool disconnect = connected || (session_ && session_->reconnect_pending());
    actions_.connect->setText(disconnect ? tr("Disconnect") : tr("Connect"));
    actions_.connect->setIcon(
        theme::icon(disconnect ? QStringLiteral("disconnect.svg") : QStringLiteral("connect.svg")));
    apply_enabled_rules();
    if (toolbar_) {
        if (QWidget* button = toolbar_->widgetForAction(actions_.connect)) {
            button->setObjectName(disconnect ? QStringLiteral("btn_disconnect")
                                             : QStringLiteral("btn_connect"));
            // The style sheet selects on the object name; make it look again.
            theme::repolish(button);
        }
    }
}

bool MainWindow::connect_enabled() const {
    return !session_ || session_->connect_enabled();
}

bool MainWindow::has_directory_worker() const {
    return session_ && session_->has_worker();
}

void MainWindow::on_connect() {
    session_->on_connect();
}

void MainWindow::refresh_stations() {
    session_->refresh_stations();
}

void MainWindow::disconnect_all() {
    session_->disconnect_all();
}

void MainWindow::start_qso(const core::Station& station) {
    qso_flow_->start_qso(station);
}

void MainWindow::stop_qso() {
    qso_flow_->stop_qso();
}

bool MainWindow::confirm_disconnect() {
    return qso_flow_->confirm_disconnect();
}

// ---------------------------------------------------------------------------
// Preferences

int MainWindow::open_settings(SettingsPage page) {
    SettingsDialog dialog(*settings_, *secrets_, this);
    if (page == SettingsPage::Account && dialog.tabs)
        dialog.tabs->setCurrentIndex(dialog.general_tab);
    const int result = dialog.exec();
    if (result != QDialog::Accepted) return result;
    const QString language = dialog.save();
    if (!language.isEmpty()) set_language(language);
    // The server, and with it the network of the favourites, may have changed.
    load_favorites();
    logbook_flow_->reload_callsign();
    update_first_start();
    return result;
}

void MainWindow::update_first_start() {
    stations_->set_first_start(
        app::settings::read_text(*settings_, QStringLiteral("callsign")).isEmpty());
}

void MainWindow::set_language(const QString& code) {
    if (switch_language(*qApp, *settings_, code).isEmpty()) {
        // An earlier failure note is stale now.
        if (has_directory_worker())
            status_fn_ = nullptr;
        else
            show_status([] { return tr("Disconnected"); });
    } else {
        // Kept as a translatable status: the failed switch itself sends a
        // language change, whose re-translation would otherwise wipe the note.
        show_status([code] { return language_unavailable_text(code); });
    }
    check_stored_language();
}

void MainWindow::set_title_note(std::function<QString()> note) {
    title_note_ = std::move(note);
    retranslate();
}

void MainWindow::retranslate() {
    const QString name = QString::fromUtf8(app::APP_NAME);
    setWindowTitle(title_note_ ? name + QStringLiteral(" — ") + title_note_() : name);
    for (const auto& [dock, panel] : docks_) update_dock_title(dock, panel);
    retranslate_actions();
    set_connect_state(connected_);
    if (status_fn_) {
        status_line_->setText(status_fn_());
    } else if (!has_directory_worker()) {
        show_status([] { return tr("Disconnected"); });
    }
}

void MainWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QMainWindow::changeEvent(event);
}

bool MainWindow::event(QEvent* event) {
    if (event->type() != QEvent::LanguageChange) return QMainWindow::event(event);
    // QWidget passes the change on to every child, floating docks included.
    const bool outer = !propagating_language_;
    propagating_language_ = true;
    const bool done = QMainWindow::event(event);
    if (outer) propagating_language_ = false;
    return done;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // A floating dock is a window of its own, so Qt also tells it directly; that
    // second notice would re-translate its panel twice. The one passed down from
    // this window reaches it anyway.
    if (event->type() == QEvent::LanguageChange && !propagating_language_) {
        if (auto* dock = qobject_cast<QDockWidget*>(watched); dock && dock->isWindow()) return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::show_about() {
    const QString text =
        QStringLiteral("<b>%1</b><br>").arg(QString::fromUtf8(app::APP_NAME).toHtmlEscaped()) +
        tr("Parlonet client made for amateur radio operators worldwide.").toHtmlEscaped() +
        QStringLiteral("<br>") + tr("Built with Qt %1.").arg(QString::fromLatin1(qVersion()));
    QMessageBox::about(this, tr("About"), text);
}

// ---------------------------------------------------------------------------
// Shutdown

void MainWindow::closeEvent(QCloseEvent* event) {
    // Logbook rows a failed save left behind: the user may keep the window to
    // save a copy.
    if (!logbook_flow_->settle_unsaved()) {
        event->ignore();
        return;
    }
    save_layout();
    // In this order: APRS and the spot service (once they exist), the QSO, the
    // keepalive and the directory logout with its wait, the update check.
    qso_flow_->shutdown();
    session_->shutdown();
    update_flow_->shutdown();
    event->accept();
}

void MainWindow::check_updates(bool manual) {
    update_flow_->check_updates(manual);
}

}  // namespace ui
