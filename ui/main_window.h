#pragma once
// The client's one top-level window: ten dockable panels around an empty centre,
// the menus, toolbar and status bar, layout save and restore, and unread marks on
// the dock titles. The link flows attach to it through the operations below.
//
// The window owns its settings store. Production passes the user's store (the
// default argument); tests pass a QSettings on an INI file in a temporary folder.

#include "app/secret_store.h"
#include "app/settings.h"
#include "core/station.h"

#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QMargins>
#include <QPair>
#include <QRect>
#include <QSettings>
#include <QSize>
#include <QString>
#include <functional>
#include <memory>

class QAction;
class QActionGroup;
class QDockWidget;
class QLabel;
class QMenu;
class QToolBar;

namespace ui {

class Panel;
class StationsPanel;
class QsoPanel;
class HeardPanel;
class LevelsPanel;
class LogbookPanel;
class LogPanel;
class EhamlogPanel;
class AprsPanel;
class AprsChatPanel;
class ClockPanel;
class UpdateFlow;
class LogbookFlow;
class DirectorySession;
class QsoFlow;

// Where the first window goes: the wanted size where it fits (frame included) in
// the screen's available area, else as much of the area as there is; centred.
QRect fit_window(const QSize& wanted, const QRect& available, const QMargins& frame);

class MainWindow : public QMainWindow {
    Q_OBJECT

  public:
    // The dock state is saved and restored under this version; a state saved under
    // any other is ignored.
    static constexpr int LAYOUT_VERSION = 10;
    // Delay after creation of the automatic update check.
    static constexpr int UPDATE_DELAY_MS = 3000;
    // The size of a first window where the screen has room for it.
    static constexpr QSize DEFAULT_SIZE{1280, 800};
    // Room left for the window manager's title bar and borders, which are not
    // known before the window is shown.
    static constexpr QMargins FRAME_ALLOWANCE{2, 32, 2, 2};
    // Height of the bottom dock band in the default layout.
    static constexpr int BOTTOM_BAND = 265;
    // How long the status bar says that the keyring cannot be reached.
    static constexpr int SESSION_ONLY_NOTICE_MS = 15000;

    struct Actions {
        QAction* connect = nullptr;
        QAction* refresh = nullptr;
        QAction* preferences = nullptr;
        QAction* quit = nullptr;
        QAction* reset_layout = nullptr;
        QAction* dock_all = nullptr;
        QAction* status_bar = nullptr;
        QAction* toolbar = nullptr;  // the toolbar's own show/hide action
        QAction* port_test = nullptr;
        QAction* about = nullptr;
        QAction* update = nullptr;
        QAction* aprs_chat = nullptr;
        QAction* beacon = nullptr;
        QAction* publish = nullptr;
        QAction* spot_refresh = nullptr;
        QAction* spot_panel = nullptr;
        QAction* new_logbook = nullptr;
        QAction* open_logbook = nullptr;
        QAction* save_copy = nullptr;
        QAction* import_adif = nullptr;
        QAction* export_adif = nullptr;
        QAction* clear_logbook = nullptr;
        QAction* logbook_panel = nullptr;
        // One per available language, in menu order; data() holds the code.
        QList<QAction*> languages;
    };

    // Without a secret store the window uses the platform's credential store.
    explicit MainWindow(std::unique_ptr<QSettings> settings = app::settings::open_store(),
                        std::shared_ptr<app::SecretStore> secrets = nullptr,
                        QWidget* parent = nullptr);
    ~MainWindow() override;

    QSettings& settings() { return *settings_; }
    // Account, proxy and spot-service passwords.
    app::SecretStore& secrets() { return *secrets_; }

    // A note after the program name in the title (the demo network says so);
    // called again at every language change.
    void set_title_note(std::function<QString()> note);

    StationsPanel* stations_panel() const { return stations_; }
    QsoPanel* qso_panel() const { return qso_; }
    HeardPanel* heard_panel() const { return heard_; }
    LevelsPanel* levels_panel() const { return levels_; }
    LogbookPanel* logbook_panel() const { return logbook_; }
    LogPanel* log_panel() const { return log_; }
    EhamlogPanel* ehamlog_panel() const { return ehamlog_; }
    AprsPanel* aprs_panel() const { return aprs_; }
    AprsChatPanel* aprs_chat_panel() const { return aprs_chat_; }
    ClockPanel* clock_panel() const { return clock_; }

    // (dock, panel) in the order the docks were added.
    const QList<QPair<QDockWidget*, Panel*>>& docks() const { return docks_; }
    QDockWidget* dock_of(const Panel* panel) const;
    const Actions& actions() const { return actions_; }
    QToolBar* toolbar() const { return toolbar_; }
    QLabel* nat_badge() const { return nat_badge_; }
    QLabel* aprs_badge() const { return aprs_badge_; }
    QLabel* ehamlog_badge() const { return ehamlog_badge_; }

    // Shows the text in the status line until the next message.
    void set_status(const QString& text);
    // A status that follows language changes.
    void show_status(std::function<QString()> text);
    QString status_text() const;
    // The status line; hover tips show over it for a moment.
    QLabel* status_line() const { return status_line_; }
    // Shows the NAT badge with the port.
    void set_nat(int port);

    // Counts n unread items on a panel whose dock is not in view.
    void mark_unread(Panel* panel, int n = 1);
    int unread(const Panel* panel) const;
    // Shows the panel's dock and brings it to the front of its tab group.
    void show_dock(Panel* panel);
    // Connect/Disconnect text and icon, refresh and port test, toolbar button look.
    void set_connect_state(bool connected);
    bool connected() const { return connected_; }
    // The connect action is off while an attempt is under way.
    bool connect_enabled() const;

    // The directory session (ui/flows/directory_session.h): Connect, refresh,
    // disconnect.
    DirectorySession* directory_session() const { return session_; }
    void on_connect();
    void refresh_stations();
    void disconnect_all();
    bool has_directory_worker() const;

    // The QSO (ui/flows/qso_flow.h): call a station, hang up, and the question
    // before a disconnection drops the QSO.
    QsoFlow* qso_flow() const { return qso_flow_; }
    void start_qso(const core::Station& station);
    void stop_qso();
    bool confirm_disconnect();

    enum class SettingsPage { First, Account };
    // The preferences dialog, modal over the window; after OK the settings are
    // saved and the language, favourites and first-start note follow them.
    // Returns the dialog's result.
    int open_settings(SettingsPage page = SettingsPage::First);

    // Switches the interface language; stores the code on success.
    void set_language(const QString& code);
    void retranslate();
    // Un-floats and shows every dock, restores the built-in arrangement and sizes.
    void reset_layout();
    // Un-floats and shows every dock; nothing else moves.
    void dock_all();
    void show_about();
    // Window geometry and dock state into the settings store.
    void save_layout();
    // True when the saved layout was restored at construction.
    bool saved_layout_in_force() const { return saved_layout_; }

    // Checks for a newer release (ui/flows/update_flow.h); manual from the Help menu.
    void check_updates(bool manual);
    UpdateFlow* update_flow() const { return update_flow_; }
    // The logbook's opening at start-up and its callsign (ui/flows/logbook_flow.h).
    LogbookFlow* logbook_flow() const { return logbook_flow_; }

  protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    // main_window_layout.cpp
    void build_panels();
    QDockWidget* add_dock(Panel* panel, Qt::DockWidgetArea area);
    void restore_layout();
    void on_first_show();
    void apply_default_sizes();
    void on_dock_visibility(Panel* panel, bool visible);
    void update_dock_title(QDockWidget* dock, Panel* panel);
    QString favorites_key() const;
    void load_favorites();

    // main_window_actions.cpp
    void build_actions();
    // Enables each action by its rule (some follow the connect state).
    void apply_enabled_rules();
    void build_toolbar();
    void build_menus();
    void build_language_menu();
    void retranslate_actions();
    void check_stored_language();

    // main_window.cpp
    void build_status_bar();
    // The first-start note while no callsign is stored.
    void update_first_start();

    std::unique_ptr<QSettings> settings_;
    std::shared_ptr<app::SecretStore> secrets_;
    std::function<QString()> title_note_;

    StationsPanel* stations_ = nullptr;
    QsoPanel* qso_ = nullptr;
    HeardPanel* heard_ = nullptr;
    LevelsPanel* levels_ = nullptr;
    LogbookPanel* logbook_ = nullptr;
    LogPanel* log_ = nullptr;
    EhamlogPanel* ehamlog_ = nullptr;
    AprsPanel* aprs_ = nullptr;
    AprsChatPanel* aprs_chat_ = nullptr;
    ClockPanel* clock_ = nullptr;
    QList<QPair<QDockWidget*, Panel*>> docks_;
    QHash<QString, int> unread_;
    QHash<QString, bool> visible_;

    Actions actions_;
    QActionGroup* language_group_ = nullptr;
    QToolBar* toolbar_ = nullptr;
    QMenu* file_menu_ = nullptr;
    QMenu* view_menu_ = nullptr;
    QMenu* window_menu_ = nullptr;
    QMenu* logbook_menu_ = nullptr;
    QMenu* aprs_menu_ = nullptr;
    QMenu* ehamlog_menu_ = nullptr;
    QMenu* misc_menu_ = nullptr;
    QMenu* language_menu_ = nullptr;
    QMenu* help_menu_ = nullptr;

    QLabel* status_line_ = nullptr;
    QLabel* nat_badge_ = nullptr;
    QLabel* aprs_badge_ = nullptr;
    QLabel* ehamlog_badge_ = nullptr;
    std::function<QString()> status_fn_;
    UpdateFlow* update_flow_ = nullptr;
    LogbookFlow* logbook_flow_ = nullptr;
    DirectorySession* session_ = nullptr;
    QsoFlow* qso_flow_ = nullptr;

    QByteArray default_state_;
    // The restored dock state, applied again at the first show.
    QByteArray saved_state_;
    bool saved_layout_ = false;
    bool first_show_done_ = false;
    bool connected_ = false;
    bool propagating_language_ = false;
};

}  // namespace ui
