// Renders a gallery of the themed window and controls to
// screenshots/theme_gallery.png in the build tree, for a person to look at, and
// checks that nothing in it makes Qt complain about the style sheet or an icon.

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDockWidget>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTextBrowser>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>
#include <QTreeView>
#include <QVBoxLayout>

#include "tests/support/gui_app.h"
#include "tests/ui/theme_probe.h"
#include "ui/theme/theme.h"

namespace {

namespace theme = ui::theme;
using namespace theme_probe;

// Makes a parentless widget whose object name is its handle: the style sheet can select by it, and
// the test at the end finds "panel_heard" with findChild. The name is read as Latin-1, so keep it
// plain ASCII. Whoever places the widget in a dock passes ownership on.
QWidget* panel(const char* name) {
    auto* w = new QWidget;
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

// Derives the dock's object name from its content, so "panel_qso" gives "dock_panel_qso"; the
// content therefore needs its name before it comes here. The dock is a child of win and takes
// content as its own child, so destroying the window frees both.
QDockWidget* dock(QMainWindow& win, const QString& title, QWidget* content,
                  Qt::DockWidgetArea area) {
    auto* d = new QDockWidget(title, &win);
    d->setObjectName("dock_" + content->objectName());
    d->setWidget(content);
    win.addDockWidget(area, d);
    return d;
}

// The second argument becomes the object name, which picks the look rather than identifying one
// button: "primary" is used for several at once, as Qt does not ask for unique names. The button
// has no parent until a layout with a widget takes it.
QPushButton* button(const QString& text, const char* name = "") {
    auto* b = new QPushButton(text);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

// Works like button(): names such as "badge", "hint" and "ptt_timer" are shared by every label
// that should look the same.
QLabel* label(const QString& text, const char* name = "") {
    auto* l = new QLabel(text);
    l->setObjectName(QString::fromLatin1(name));
    return l;
}

// Builds the filter row and, below it, a two-level tree: group rows at the top of the model,
// station rows under the first item of each group. Colours sit on the items as foreground data,
// taken from the theme constants.
QWidget* stations_panel() {
    auto* p = panel("panel_stations");
    auto* v = new QVBoxLayout(p);
    v->setContentsMargins(6, 6, 6, 6);
    auto* top = new QHBoxLayout;
    auto* filter = new QLineEdit;
    filter->setPlaceholderText(QStringLiteral("Filter by callsign or location…"));
    filter->setClearButtonEnabled(true);
    auto* connect = button(QStringLiteral("Connect"), "primary");
    connect->setIcon(theme::icon(QStringLiteral("connect.svg")));
    // Stretch 1 hands the spare width to the filter, while the button and the badge stay at the
    // width they ask for.
    top->addWidget(filter, 1);
    top->addWidget(connect);
    top->addWidget(label(QStringLiteral("7 stations"), "badge"));
    v->addLayout(top);

    // The panel is the model's parent because a view does not take ownership of the model set on
    // it; without a parent it would leak.
    auto* model = new QStandardItemModel(0, 5, p);
    model->setHorizontalHeaderLabels({QStringLiteral("Callsign"), QStringLiteral("Description"),
                                      QStringLiteral("Node"), QStringLiteral("★"),
                                      QStringLiteral("Status")});
    // Appends one station under a group. cells must hold at least five strings, since columns 3
    // and 4 are indexed without a check. appendRow hands the new items to the group, which frees
    // them with the model.
    const auto add = [&](QStandardItem* group, QStringList cells, const char* status_color) {
        QList<QStandardItem*> row;
        for (const QString& c : cells) row.append(new QStandardItem(c));
        // The star's colour follows from the cell text: "★" gives theme::WARN and anything else,
        // here "☆", gives theme::TEXT_DIM.
        row[3]->setForeground(
            QColor(QString::fromLatin1(cells[3] == "★" ? theme::WARN : theme::TEXT_DIM)));
        // The status colour is the caller's choice and is not worked out from the text, so a new
        // row must pass a pair that fits, such as "BUSY" with theme::WARN or "OFF" with
        // theme::TEXT_DIM.
        row[4]->setForeground(QColor(QString::fromLatin1(status_color)));
        group->appendRow(row);
    };
    auto* conf = new QStandardItem(QStringLiteral("Conferences (2)"));
    add(conf, {"*IBERIA*", "Iberian link, 14 users", "112233", "★", "ON"}, theme::OK);
    add(conf, {"*DX-NET*", "DX chat", "998877", "☆", "BUSY"}, theme::WARN);
    auto* rpt = new QStandardItem(QStringLiteral("Repeaters (3)"));
    add(rpt, {"EA4RCM-R", "Madrid 145.600", "400101", "★", "ON"}, theme::OK);
    add(rpt, {"CT1ABC-R", "Lisboa", "400202", "☆", "ON"}, theme::OK);
    add(rpt, {"F5XYZ-R", "Paris nord", "400303", "☆", "OFF"}, theme::TEXT_DIM);
    auto* users = new QStandardItem(QStringLiteral("Users (2)"));
    add(users, {"N0CALL", "Test station", "123456", "☆", "ON"}, theme::OK);
    for (auto* g : {conf, rpt, users}) {
        // A default-constructed QFont starts from the application font, so the group title differs
        // from it in weight alone.
        g->setFont([] {
            QFont f;
            f.setBold(true);
            return f;
        }());
        // A group fills all five columns, the last four with blank items. Its title has to be in
        // column 0, because a tree view shows the children of that column's item.
        model->appendRow(
            {g, new QStandardItem, new QStandardItem, new QStandardItem, new QStandardItem});
    }
    auto* tree = new QTreeView;
    tree->ensurePolished();  // row heights are measured once, with the sheet in force
    tree->setModel(model);
    tree->setAlternatingRowColors(true);
    // The view may now take one row's height for all of them, which holds here because every cell
    // is a single line of text.
    tree->setUniformRowHeights(true);
    tree->header()->setHighlightSections(false);
    // Rows 0 and 1 are the conferences and the repeaters. The users group stays closed, so the
    // picture shows open and closed branches together.
    tree->expand(model->index(0, 0));
    tree->expand(model->index(1, 0));
    // The Status column gets no width, as a tree view stretches its last section over what is
    // left.
    tree->setColumnWidth(0, 130);
    tree->setColumnWidth(1, 170);
    tree->setColumnWidth(2, 70);
    tree->setColumnWidth(3, 30);
    // The inner index is the group in row 1, the repeaters, and the outer one its first child, so
    // EA4RCM-R becomes the current row. This needs the model set and the groups appended already.
    tree->setCurrentIndex(model->index(0, 0, model->index(1, 0)));
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    // ClearAndSelect replaces whatever setCurrentIndex selected, and Rows widens the selection
    // from the one cell to all five columns.
    tree->selectionModel()->select(model->index(0, 0, model->index(1, 0)),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    v->addWidget(tree, 1);
    return p;
}

// Stacks four parts from top to bottom: the peer with its state, the transmit row, a splitter with
// the information above the log, and the chat line. The splitter alone has a stretch factor, so it
// takes the extra height.
QWidget* qso_panel() {
    auto* p = panel("panel_qso");
    auto* v = new QVBoxLayout(p);
    v->setContentsMargins(6, 6, 6, 6);
    auto* head = new QHBoxLayout;
    auto* peer = new QLabel(QStringLiteral("EA4RCM-R"));
    // The font is copied, changed and set back, because font() gives read access only and setFont
    // is what makes the label measure itself again.
    QFont f = peer->font();
    f.setBold(true);
    f.setPixelSize(15);
    peer->setFont(f);
    auto* state = label(QStringLiteral("Connected"), "badge");
    // The label's own sheet sets nothing but the colour and is merged with the application's
    // sheet, so the rest of the "badge" look still applies.
    state->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(theme::OK)));
    head->addWidget(peer, 1);
    head->addWidget(state);
    v->addLayout(head);

    auto* row = new QHBoxLayout;
    auto* ptt = button(QStringLiteral("PTT"), "ptt");
    // Checkable but left unchecked, the button shows its idle state here; states_strip() draws the
    // checked and the disabled ones.
    ptt->setCheckable(true);
    auto* timer = label(QStringLiteral("00:00"), "ptt_timer");
    // The property is the text "false", not a bool, so that a selector can compare it as a string.
    // Setting it before the label is first shown matters: a style sheet does not look at a
    // property again when it changes later, unless the widget is polished anew.
    timer->setProperty("tx", QStringLiteral("false"));
    row->addWidget(ptt, 1);
    row->addWidget(timer);
    row->addWidget(button(QStringLiteral("Hang up"), "hangup"));
    v->addLayout(row);

    auto* split = new QSplitter(Qt::Vertical);
    auto* info = new QTextBrowser;
    info->setObjectName(QStringLiteral("qso_info"));
    // The markup has a single %1, the colour of the arrowed station, which becomes theme::TX. The
    // other lines take the browser's own text colour, and the non-breaking spaces keep their
    // indent.
    info->setHtml(
        QStringLiteral(
            "<div style='white-space:pre; font-family:monospace;'>Madrid repeater 145.600<br>"
            "&nbsp;&nbsp;EA4ABC<br><span style='color:%1; font-weight:700'>&nbsp;&nbsp;-&gt;&nbsp;"
            "EA4XYZ</span><br>&nbsp;&nbsp;CT1ABC</div>")
            .arg(QLatin1String(theme::TX)));
    auto* log = new QTextBrowser;
    log->setObjectName(QStringLiteral("qso_log"));
    // Each append starts a new paragraph, so four rounds of three messages make twelve lines of
    // log.
    for (int i = 0; i < 4; ++i) {
        log->append(QStringLiteral("EA4RCM-R: good evening, 59 here"));
        log->append(QStringLiteral("N0CALL: thanks, 57 in Lisbon"));
        log->append(QStringLiteral("EA4RCM-R: QSL, 73"));
    }
    split->addWidget(info);
    split->addWidget(log);
    // The indexes follow the order of the addWidget calls above: 0 is the information pane, which
    // keeps its height on a resize, and 1 is the log, which takes the difference.
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({90, 160});
    v->addWidget(split, 1);

    auto* chat = new QHBoxLayout;
    auto* input = new QLineEdit;
    input->setPlaceholderText(QStringLiteral("Chat message…"));
    chat->addWidget(input, 1);
    chat->addWidget(button(QStringLiteral("Send"), "primary"));
    v->addLayout(chat);
    return p;
}

// Fills a flat six-column table, sorts it and then selects a row, in that order. As in
// stations_panel(), the panel owns the model.
QWidget* logbook_panel() {
    auto* p = panel("panel_logbook");
    auto* v = new QVBoxLayout(p);
    v->setContentsMargins(6, 6, 6, 6);
    auto* model = new QStandardItemModel(0, 6, p);
    model->setHorizontalHeaderLabels(
        {"Date (UTC)", "Time (UTC)", "Callsign", "Band", "Mode", "RST S"});
    // Each row needs six cells in the order of the header labels. The fourth, the band, is used as
    // a lookup key as well as shown.
    const QList<QStringList> rows = {{"2026-12-18", "18:02", "EA4RCM", "2m", "FM", "59"},
                                     {"2026-12-18", "17:40", "CT1ABC", "20m", "SSB", "57"},
                                     {"2026-12-17", "21:15", "F5XYZ", "40m", "CW", "599"},
                                     {"2026-12-17", "20:03", "DL1AA", "70cm", "FM", "59"},
                                     {"2026-12-16", "09:30", "G4ABC", "6m", "SSB", "55"}};
    for (const QStringList& r : rows) {
        QList<QStandardItem*> items;
        for (const QString& c : r) items.append(new QStandardItem(c));
        // The band text itself is the key, "2m" for the first row, so a new row must spell its
        // band as theme::BAND_COLORS does to get a colour.
        items[3]->setForeground(QColor(theme::BAND_COLORS.value(r[3])));
        model->appendRow(items);
    }
    auto* table = new QTableView;
    table->setModel(model);
    table->setAlternatingRowColors(true);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->verticalHeader()->hide();
    // The hidden vertical header still decides the row height, so this makes every row 24 pixels
    // high.
    table->verticalHeader()->setDefaultSectionSize(24);
    table->horizontalHeader()->setHighlightSections(false);
    table->setSortingEnabled(true);
    // The dates are compared as text. Written year first they sort correctly that way, so
    // "2026-12-18" comes above "2026-12-17" in descending order.
    table->sortByColumn(0, Qt::DescendingOrder);
    // Selecting after the sort makes row 1 the second line as displayed, not the second entry of
    // the list above.
    table->selectRow(1);
    v->addWidget(table, 1);
    return p;
}

// Gathers the input controls in one form, with checked, unchecked and disabled examples, then a
// progress bar and a slider below it.
QWidget* controls_panel() {
    auto* p = panel("panel_levels");
    auto* v = new QVBoxLayout(p);
    v->setContentsMargins(6, 6, 6, 6);
    auto* box = new QGroupBox(QStringLiteral("APRS beacon"));
    auto* form = new QFormLayout(box);
    auto* combo = new QComboBox;
    combo->addItems({"Every 30 minutes", "Every hour"});
    auto* spin = new QSpinBox;
    // The range goes in before the value, because setValue clamps to whatever range is in force at
    // that moment.
    spin->setRange(1, 120);
    spin->setValue(30);
    spin->setSuffix(QStringLiteral(" min"));
    auto* enable = new QCheckBox(QStringLiteral("Send beacons"));
    enable->setChecked(true);
    auto* row = new QHBoxLayout;
    auto* fixed = new QRadioButton(QStringLiteral("Fixed"));
    // The radio buttons need no button group: once the form is filled both have the group box as
    // parent, and siblings exclude each other. Checking "Fixed" thus leaves "Mobile" as the
    // unchecked example.
    fixed->setChecked(true);
    row->addWidget(fixed);
    row->addWidget(new QRadioButton(QStringLiteral("Mobile")));
    row->addWidget(new QCheckBox(QStringLiteral("Compressed")));
    row->addStretch(1);
    auto* disabled = new QLineEdit(QStringLiteral("IN80dk"));
    disabled->setEnabled(false);
    form->addRow(QStringLiteral("Interval"), combo);
    form->addRow(QStringLiteral("Minutes"), spin);
    // The empty label keeps the check box in the field column, in line with the controls above it.
    form->addRow(QString(), enable);
    form->addRow(QStringLiteral("Station"), row);
    form->addRow(QStringLiteral("Locator"), disabled);
    auto* hint = label(QStringLiteral("Beacons go out only while connected to APRS-IS."), "hint");
    // Without wrapping, the sentence would set the minimum width of the whole panel.
    hint->setWordWrap(true);
    form->addRow(QString(), hint);
    v->addWidget(box);
    auto* levels = new QHBoxLayout;
    auto* bar = new QProgressBar;
    // A progress bar runs from 0 to 100 unless told otherwise, so 62 fills 62 percent.
    bar->setValue(62);
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setValue(40);
    levels->addWidget(bar, 1);
    levels->addWidget(slider, 1);
    v->addLayout(levels);
    // The closing stretch takes the spare height and keeps the controls together at the top.
    v->addStretch(1);
    return p;
}

// A panel with a single line of text. Most of its area is bare background, which is why the test
// can take the dominant colour of "panel_heard" as the panel's surface colour.
QWidget* simple_panel(const char* name, const QString& text) {
    auto* p = panel(name);
    auto* v = new QVBoxLayout(p);
    v->addWidget(label(text, "hint"));
    return p;
}

// The states that the window switches through, side by side.
QWidget* states_strip() {
    // The strip has no parent, so the test that shows it also deletes it. Everything added to the
    // layout below becomes its child.
    auto* strip = new QWidget;
    strip->setObjectName(QStringLiteral("panel_gallery"));
    auto* h = new QHBoxLayout(strip);
    h->setContentsMargins(10, 10, 10, 10);
    h->setSpacing(8);
    auto* hovered = button(QStringLiteral("Hovered"));
    // Styles read this attribute to decide whether the pointer is over a widget. Setting it by
    // hand draws the hover look without moving a real pointer.
    hovered->setAttribute(Qt::WA_UnderMouse);
    auto* primary_off = button(QStringLiteral("Publish"), "primary");
    primary_off->setEnabled(false);
    auto* ptt_on = button(QStringLiteral("TRANSMITTING"), "ptt");
    // This must precede setChecked, which does nothing on a button that is not checkable.
    ptt_on->setCheckable(true);
    ptt_on->setChecked(true);
    auto* timer = label(QStringLiteral("01:01"), "ptt_timer");
    // The counterpart of the "false" timer in qso_panel(), again as text and again set before the
    // label is shown.
    timer->setProperty("tx", QStringLiteral("true"));
    auto* ptt_off = button(QStringLiteral("PTT"), "ptt");
    ptt_off->setEnabled(false);
    auto* hang_off = button(QStringLiteral("Hang up"), "hangup");
    hang_off->setEnabled(false);
    // The list type is spelled out because buttons and labels have different pointer types, from
    // which the loop could not deduce a common one. The order is the order on screen, from left to
    // right.
    for (QWidget* w : std::initializer_list<QWidget*>{
             button(QStringLiteral("Cancel")), hovered, button(QStringLiteral("OK"), "primary"),
             primary_off, ptt_on, timer, ptt_off, hang_off}) {
        h->addWidget(w);
    }
    // The first pass makes the connect button and the second the disconnect button; name, text and
    // icon all follow the same flag and must change together.
    for (bool connected : {false, true}) {
        auto* tool = new QToolButton;
        tool->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        tool->setObjectName(connected ? QStringLiteral("btn_disconnect")
                                      : QStringLiteral("btn_connect"));
        tool->setText(connected ? QStringLiteral("Disconnect") : QStringLiteral("Connect"));
        tool->setIcon(theme::icon(connected ? QStringLiteral("disconnect.svg")
                                            : QStringLiteral("connect.svg")));
        h->addWidget(tool);
    }
    h->addStretch(1);
    return strip;
}

// A preferences-like dialog: tab pages, a form, a hint and the button box.
QWidget* settings_dialog() {
    // The dialog has no parent and is returned unshown, so the caller shows, grabs and deletes it.
    // Using show() there instead of exec() keeps the test from waiting for a click.
    auto* dlg = new QDialog;
    auto* v = new QVBoxLayout(dlg);
    auto* tabs = new QTabWidget;
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    form->addRow(QStringLiteral("Callsign"), new QLineEdit(QStringLiteral("N0CALL")));
    auto* password = new QLineEdit(QStringLiteral("secret"));
    password->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("Password"), password);
    auto* server = new QComboBox;
    server->setEditable(true);
    // The first item added to an empty combo box becomes current, so the address shows in the edit
    // field without a further call.
    server->addItem(QStringLiteral("directory.example.net"));
    form->addRow(QStringLiteral("Server"), server);
    auto* hint = label(QStringLiteral("The password is kept in the system's key ring."), "hint");
    hint->setWordWrap(true);
    form->addRow(QString(), hint);
    tabs->addTab(page, QStringLiteral("General"));
    // These pages stay blank, since the first tab is the current one and the others are there to
    // show unselected tabs.
    for (const char* t : {"Audio", "APRS", "Beacon", "eHamLog"}) {
        tabs->addTab(new QWidget, QString::fromLatin1(t));
    }
    v->addWidget(tabs);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    // The button box creates its OK button itself, so the name is given afterwards, and before the
    // dialog is shown, to get the same look as buttons made with button(..., "primary").
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("primary"));
    v->addWidget(buttons);
    return dlg;
}

// Fills the caller's window in a fixed order: docks are added, then split and tabbed, and resized
// only once the window is on screen. It returns with the window visible and its events handled,
// ready to be grabbed.
void build_window(QMainWindow& win) {
    win.setObjectName(QStringLiteral("ParlonetMainWindow"));
    win.setWindowTitle(QStringLiteral("Parlonet"));
    win.setWindowIcon(theme::icon(QStringLiteral("app.svg")));
    win.resize(1180, 720);
    auto* central = new QWidget;
    // A central widget of zero width leaves the whole width to the docks on both sides.
    central->setFixedWidth(0);
    win.setCentralWidget(central);
    // This call replaces the full set of options, so the two that Qt has on by default are
    // repeated beside AllowNestedDocks.
    win.setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowNestedDocks |
                       QMainWindow::AllowTabbedDocks);
    // Tabs of docks in the bottom area sit below them by default; this puts them above.
    win.setTabPosition(Qt::BottomDockWidgetArea, QTabWidget::North);

    for (const char* m :
         {"&File", "&View", "&Window", "&Logbook", "&APRS", "e&HamLog", "&Misc", "&Help"}) {
        win.menuBar()->addMenu(QString::fromUtf8(m));
    }
    auto* bar = win.addToolBar(QStringLiteral("Toolbar"));
    bar->setObjectName(QStringLiteral("main_toolbar"));
    bar->setMovable(false);
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    auto* connect =
        bar->addAction(theme::icon(QStringLiteral("disconnect.svg")), QStringLiteral("Disconnect"));
    // An action is not a widget and has no look of its own, so the name goes on the tool button
    // that the toolbar made for it. That button exists only after addAction.
    bar->widgetForAction(connect)->setObjectName(QStringLiteral("btn_disconnect"));
    bar->addAction(theme::icon(QStringLiteral("refresh.svg")), QStringLiteral("Refresh"));
    bar->addSeparator();
    bar->addAction(QStringLiteral("Preferences…"));

    auto* stations = dock(win, "Stations", stations_panel(), Qt::LeftDockWidgetArea);
    auto* qso = dock(win, "QSO", qso_panel(), Qt::RightDockWidgetArea);
    auto* heard = dock(win, "Last heard",
                       simple_panel("panel_heard", QStringLiteral("No station heard yet.")),
                       Qt::LeftDockWidgetArea);
    // Both docks were added to the left area; the split puts "Last heard" to the right of
    // "Stations" instead of below it.
    win.splitDockWidget(stations, heard, Qt::Horizontal);
    auto* logbook = dock(win, "Logbook", logbook_panel(), Qt::BottomDockWidgetArea);
    auto* levels = dock(win, "Levels", controls_panel(), Qt::BottomDockWidgetArea);
    win.splitDockWidget(logbook, levels, Qt::Horizontal);
    auto* aprs =
        dock(win, "APRS", simple_panel("panel_aprs", "APRS-IS is off."), Qt::BottomDockWidgetArea);
    auto* log = dock(win, "● Log (2)", simple_panel("panel_log", "Log"), Qt::BottomDockWidgetArea);
    // Chaining the calls puts Logbook, APRS and Log in one tab group, while Levels keeps its own
    // place beside them.
    win.tabifyDockWidget(logbook, aprs);
    win.tabifyDockWidget(aprs, log);
    // A dock that is tabbed onto another ends up on top, so the logbook has to be brought to the
    // front again.
    logbook->raise();

    win.statusBar()->showMessage(QStringLiteral("Connected, 7 stations"));
    // Permanent widgets sit at the right end and are not covered by the temporary message set
    // above.
    for (const char* text : {"NAT :5199", "APRS: verified", "eHamLog"}) {
        win.statusBar()->addPermanentWidget(label(QString::fromUtf8(text), "badge"));
    }
    // The window is shown and its events processed first because resizeDocks divides the space of
    // a layout that already has its real size.
    win.show();
    QApplication::processEvents();
    // The sizes are wishes that Qt fits to the space there is. The widths add up to 1140 above and
    // 1160 below, within the window's 1180, and the heights to 650 of its 720, leaving room for
    // the bars.
    win.resizeDocks({stations, heard, qso}, {430, 330, 380}, Qt::Horizontal);
    win.resizeDocks({logbook, levels}, {700, 460}, Qt::Horizontal);
    win.resizeDocks({stations, logbook}, {360, 290}, Qt::Vertical);
    QApplication::processEvents();
}

// Shows a menu with an icon, a submenu, a checked entry and a disabled one, and returns its
// picture. popup() returns at once, where exec() would block until someone chose an entry.
QImage grab_popup_menu() {
    auto* menu = new QMenu;
    menu->addAction(theme::icon(QStringLiteral("connect.svg")), QStringLiteral("Connect"));
    menu->addSeparator();
    menu->addAction(QStringLiteral("Preferences…"));
    auto* lang = menu->addMenu(QStringLiteral("&Language"));
    lang->addAction(QStringLiteral("English"));
    auto* checked = menu->addAction(QStringLiteral("Status bar"));
    checked->setCheckable(true);
    checked->setChecked(true);
    menu->addAction(QStringLiteral("Test ports 5198/5199…"))->setEnabled(false);
    menu->addSeparator();
    menu->addAction(QStringLiteral("Quit"));
    // Separators count as actions: 0 is "Connect", 1 the separator and 2 "Preferences…", which
    // becomes the highlighted entry. Adding an entry above shifts the index.
    menu->setActiveAction(menu->actions().at(2));
    menu->popup(QPoint(0, 0));
    QApplication::processEvents();
    // The picture is taken while the menu is visible, and the image holds its own pixels, so it
    // outlives the menu deleted below.
    const QImage image = menu->grab().toImage();
    menu->hide();
    delete menu;
    return image;
}

// Returns a null image if no tooltip came up. The test draws around that case and reports it at
// the end.
QImage grab_tooltip() {
    QToolTip::showText(QPoint(10, 10), QStringLiteral("Reload the station list now"));
    QApplication::processEvents();
    QImage image;
    // Qt gives no access to the tooltip's widget, whose class is private, so it is picked out by
    // class name among the top-level windows. The visibility test skips one that is already
    // hidden.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->inherits("QTipLabel") && w->isVisible()) image = w->grab().toImage();
    }
    QToolTip::hideText();
    return image;
}

TEST(ThemeGallery, RendersWithoutWarnings) {
    // The trap is set up before the theme is applied, so that complaints about the sheet itself
    // fall within its life too.
    WarningTrap trap;
    // The application object has to exist before the first widget, and applying the theme now
    // means that every widget below is created under it.
    theme::apply_theme(support::gui_app());
    QMainWindow win;
    build_window(win);
    const QImage window = win.grab().toImage();
    QWidget* strip = states_strip();
    // The strip gets the window's width so that the two line up when drawn one above the other.
    strip->resize(win.width(), 60);
    strip->show();
    QApplication::processEvents();
    const QImage states = strip->grab().toImage();
    QWidget* dialog = settings_dialog();
    dialog->resize(470, 250);
    dialog->show();
    QApplication::processEvents();
    const QImage settings = dialog->grab().toImage();
    delete dialog;
    const QImage menu = grab_popup_menu();
    const QImage tip = grab_tooltip();
    delete strip;

    ASSERT_FALSE(window.isNull());
    const int gap = 12;
    // With a 1180 by 720 window, a 60 high strip and a 250 high dialog taller than the menu, the
    // height is 720 + 12 + 60 + 12 + 250 + 12 = 1066. The sum must match the offsets used for
    // drawing below.
    QImage gallery(window.width(),
                   window.height() + gap + states.height() + gap +
                       std::max(menu.height(), settings.height()) + gap,
                   QImage::Format_ARGB32);
    // A new QImage has undefined pixels, so without the fill the gaps between the pictures would
    // show garbage.
    gallery.fill(QColor(QString::fromLatin1(theme::BG_3)));
    QPainter painter(&gallery);
    painter.drawImage(0, 0, window);
    painter.drawImage(0, window.height() + gap, states);
    const int y = window.height() + gap + states.height() + gap;
    painter.drawImage(gap, y, menu);
    // The tooltip and icons start 36 pixels to the right of the menu: for a menu 200 wide, x is 12
    // + 200 + 36 = 248.
    const int x = gap + menu.width() + 3 * gap;
    if (!tip.isNull()) painter.drawImage(x, y, tip);
    int ix = x;
    for (const char* name : {"app.svg", "connect.svg", "disconnect.svg", "refresh.svg"}) {
        const QIcon icon = theme::icon(QString::fromLatin1(name));
        // Each icon is drawn at 64 pixels and again at 24 below it. The offset of 20 is (64 - 24)
        // / 2, which centres the small one, and the step of 90 leaves 26 pixels between the large
        // ones.
        painter.drawPixmap(ix, y + 60, icon.pixmap(64, 64));
        painter.drawPixmap(ix + 20, y + 140, icon.pixmap(24, 24));
        ix += 90;
    }
    painter.drawImage(window.width() - settings.width() - gap, y, settings);
    painter.end();

    const QString dir = QStringLiteral(PARLONET_BINARY_DIR "/screenshots");
    // mkpath creates missing parents and also succeeds when the directory is already there, so
    // repeated runs pass.
    ASSERT_TRUE(QDir().mkpath(dir));
    EXPECT_TRUE(gallery.save(dir + "/theme_gallery.png"));
    // Checked after saving, so a missing tooltip still leaves a picture to look at.
    EXPECT_FALSE(tip.isNull());
    // Taken after the drawing and saving, so icons rendered for the gallery are covered as well.
    // The texts go into the failure message.
    const QStringList warnings = trap.take();
    EXPECT_TRUE(warnings.isEmpty()) << s(warnings.join('\n'));

    // The panels take the raised surface.
    EXPECT_EQ(s(dominant(win.findChild<QWidget*>(QStringLiteral("panel_heard"))->grab().toImage())),
              theme::BG_1);
}

}  // namespace
