// The docks of the main window: building them, the default arrangement and
// sizes, layout save and restore, and the unread marks in the dock titles.

#include "core/directory_client.h"
#include "ui/main_window.h"
#include "ui/panels/aprs_chat_panel.h"
#include "ui/panels/aprs_panel.h"
#include "ui/panels/clock_panel.h"
#include "ui/panels/ehamlog_panel.h"
#include "ui/panels/heard_panel.h"
#include "ui/panels/levels_panel.h"
#include "ui/panels/log_panel.h"
#include "ui/panels/logbook_panel.h"
#include "ui/panels/qso_panel.h"
#include "ui/panels/stations_panel.h"

#include <QAction>
#include <QDockWidget>
#include <QShowEvent>
#include <QTimer>
#include <algorithm>

namespace ui {

namespace {
constexpr char KEY_GEOMETRY[] = "layout/geometry";
constexpr char KEY_STATE[] = "layout/state";
}  // namespace

QRect fit_window(const QSize& wanted, const QRect& available, const QMargins& frame) {
    const QRect room = available.marginsRemoved(frame);
    const QSize size = wanted.boundedTo(room.size());
    QRect r(QPoint(0, 0), size);
    r.moveCenter(room.center());
    // moveCenter rounds towards the top left; keep the rect inside the room.
    r.moveLeft(qMax(r.left(), room.left()));
    r.moveTop(qMax(r.top(), room.top()));
    return r;
}

void MainWindow::build_panels() {
    stations_ = new StationsPanel(this);
    heard_ = new HeardPanel(this);
    qso_ = new QsoPanel(this);
    levels_ = new LevelsPanel(this);
    logbook_ = new LogbookPanel(this);
    log_ = new LogPanel(this);
    ehamlog_ = new EhamlogPanel(this);
    aprs_ = new AprsPanel(this);
    aprs_chat_ = new AprsChatPanel(this);
    clock_ = new ClockPanel(this);

    // The order of the docks is the order of the Window menu entries.
    QDockWidget* stations = add_dock(stations_, Qt::LeftDockWidgetArea);
    add_dock(qso_, Qt::RightDockWidgetArea);
    splitDockWidget(stations, add_dock(heard_, Qt::LeftDockWidgetArea), Qt::Horizontal);
    QDockWidget* logbook = add_dock(logbook_, Qt::BottomDockWidgetArea);
    splitDockWidget(logbook, add_dock(levels_, Qt::BottomDockWidgetArea), Qt::Horizontal);
    QDockWidget* previous = logbook;
    for (Panel* p : {static_cast<Panel*>(ehamlog_), static_cast<Panel*>(aprs_),
                     static_cast<Panel*>(aprs_chat_), static_cast<Panel*>(log_),
                     static_cast<Panel*>(clock_)}) {
        QDockWidget* dock = add_dock(p, Qt::BottomDockWidgetArea);
        tabifyDockWidget(previous, dock);
        previous = dock;
    }
    logbook->raise();

    connect(stations_, &StationsPanel::favoritesChanged, this,
            [this](const QStringList& calls) { settings_->setValue(favorites_key(), calls); });
    // Queued: the dialog's own event loop does not run inside the panel's click.
    connect(
        stations_, &StationsPanel::preferencesRequested, this,
        [this] { open_settings(SettingsPage::Account); }, Qt::QueuedConnection);
    load_favorites();
}

QDockWidget* MainWindow::add_dock(Panel* panel, Qt::DockWidgetArea area) {
    auto* dock = new QDockWidget(panel->title(), this);
    // The saved layout is keyed by these names.
    dock->setObjectName(QStringLiteral("dock_") + panel->object_name());
    panel->setMinimumHeight(80);
    dock->setWidget(panel);
    dock->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea |
                          Qt::BottomDockWidgetArea);
    dock->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable |
                      QDockWidget::DockWidgetClosable);
    connect(dock, &QDockWidget::visibilityChanged, this,
            [this, panel](bool visible) { on_dock_visibility(panel, visible); });
    dock->installEventFilter(this);
    addDockWidget(area, dock);
    docks_.append({dock, panel});
    return dock;
}

QDockWidget* MainWindow::dock_of(const Panel* panel) const {
    for (const auto& [dock, p] : docks_) {
        if (p == panel) return dock;
    }
    return nullptr;
}

QString MainWindow::favorites_key() const {
    const QString server = app::settings::read_text(*settings_, QStringLiteral("server"),
                                                    core::directory::DEFAULT_SERVERS.first());
    return QStringLiteral("stations/favorites/") +
           (core::is_tarvo(server) ? QStringLiteral("tarvo") : QStringLiteral("parlonet"));
}

void MainWindow::load_favorites() {
    stations_->set_favorites(settings_->value(favorites_key()).toStringList());
}

// ---------------------------------------------------------------------------
// Save, restore, first show

void MainWindow::save_layout() {
    settings_->setValue(QString::fromLatin1(KEY_GEOMETRY), saveGeometry());
    settings_->setValue(QString::fromLatin1(KEY_STATE), saveState(LAYOUT_VERSION));
}

void MainWindow::restore_layout() {
    const QByteArray geometry = settings_->value(QString::fromLatin1(KEY_GEOMETRY)).toByteArray();
    if (!geometry.isEmpty()) restoreGeometry(geometry);
    const QByteArray state = settings_->value(QString::fromLatin1(KEY_STATE)).toByteArray();
    // restoreState refuses a state of another version and leaves the docks alone.
    // The docks take their places now; their sizes only once the window is shown.
    if (!state.isEmpty() && restoreState(state, LAYOUT_VERSION)) {
        saved_layout_ = true;
        saved_state_ = state;
    }
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (first_show_done_) return;
    first_show_done_ = true;
    // Dock sizes only take once the window is on screen.
    QTimer::singleShot(0, this, &MainWindow::on_first_show);
}

void MainWindow::on_first_show() {
    if (!saved_layout_) {
        apply_default_sizes();
        return;
    }
    // Before the window had its final size, Qt shared the space out by size hints
    // and saved the shares it made up: each start then moved the splitters a bit
    // further. Laid out now, the saved sizes come back as they were.
    restoreState(saved_state_, LAYOUT_VERSION);
    saved_state_.clear();
    const bool all_hidden = std::all_of(docks_.cbegin(), docks_.cend(),
                                        [](const auto& d) { return d.first->isHidden(); });
    if (all_hidden) {
        reset_layout();
        return;
    }
    // Floating docks come back at the centre of the screen on some platforms;
    // docking and floating them again puts them where the saved layout had them.
    for (const auto& [dock, panel] : docks_) {
        if (!dock->isFloating() || dock->isHidden()) continue;
        const QRect geometry = dock->geometry();
        dock->setFloating(false);
        dock->setFloating(true);
        dock->setGeometry(geometry);
        dock->show();
        dock->raise();
    }
}

void MainWindow::apply_default_sizes() {
    QDockWidget* stations = dock_of(stations_);
    QDockWidget* logbook = dock_of(logbook_);
    resizeDocks({stations, dock_of(heard_), dock_of(qso_)}, {600, 380, 320}, Qt::Horizontal);
    resizeDocks({logbook, dock_of(levels_)}, {880, 400}, Qt::Horizontal);
    resizeDocks({stations, logbook}, {qMax(120, height() - BOTTOM_BAND), BOTTOM_BAND},
                Qt::Vertical);
}

void MainWindow::dock_all() {
    for (const auto& [dock, panel] : docks_) {
        dock->setFloating(false);
        dock->show();
    }
}

void MainWindow::reset_layout() {
    dock_all();
    restoreState(default_state_, LAYOUT_VERSION);
    apply_default_sizes();
}

// ---------------------------------------------------------------------------
// Unread marks

int MainWindow::unread(const Panel* panel) const {
    return panel ? unread_.value(panel->object_name(), 0) : 0;
}

void MainWindow::mark_unread(Panel* panel, int n) {
    if (!panel || visible_.value(panel->object_name(), true)) return;
    unread_[panel->object_name()] += n;
    update_dock_title(dock_of(panel), panel);
}

void MainWindow::show_dock(Panel* panel) {
    if (QDockWidget* dock = dock_of(panel)) {
        dock->show();
        dock->raise();
    }
}

void MainWindow::on_dock_visibility(Panel* panel, bool visible) {
    const QString name = panel->object_name();
    visible_[name] = visible;
    if (visible && unread_.value(name, 0) != 0) {
        unread_[name] = 0;
        update_dock_title(dock_of(panel), panel);
    }
}

void MainWindow::update_dock_title(QDockWidget* dock, Panel* panel) {
    if (!dock) return;
    const QString title = panel->title();
    const int n = unread_.value(panel->object_name(), 0);
    dock->setWindowTitle(n == 0 ? title
                                : QStringLiteral("\u25CF ") + title + QStringLiteral(" (") +
                                      QString::number(n) + QLatin1Char(')'));
    // The Window menu always shows the plain title.
    dock->toggleViewAction()->setText(title);
}

}  // namespace ui
