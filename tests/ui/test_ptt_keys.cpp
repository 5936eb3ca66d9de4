// Push-to-talk on the space bar, on a real widget tree offscreen: keys arrive
// through the window as the platform delivers them (focus widget, shortcuts,
// auto-repeat), and the PTT button is a plain checkable button whose toggles
// are counted.

#include "tests/support/gui_app.h"
#include "tests/ui/ui_test_util.h"
#include "ui/flows/ptt_keys.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QComboBox>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QTextEdit>
#include <QTreeView>
#include <QVBoxLayout>
#include <memory>

using ui::PttKeys;

namespace {

// One space event through the window that has the widget, repeat or not.
void space(QWidget* widget, bool press, bool repeat = false) {
    // A widget has a window handle once its native window exists, so the window must have been
    // shown before a key can be sent. The assertion returns from this helper alone; the calling
    // test goes on.
    QWindow* window = widget->window()->windowHandle();
    ASSERT_NE(window, nullptr);
    // The widget picks the window and nothing more. Which widget inside it gets the space is
    // decided by focus, so a test that cares about the receiver has to set focus first.
    QTest::simulateEvent(window, press, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), repeat,
                         0);
}

// Waits up to five seconds for the activation and returns false if it does not come. Callers
// assert on the result, because key handling depends on which window is active.
bool activate(QWidget* top) {
    top->show();
    top->activateWindow();
    return QTest::qWaitForWindowActive(top, 5000);
}

// Turns the recorded emissions into the sequence of checked states, oldest first. One full
// transmission reads {true, false}; a lone {true} is a button still down.
QList<bool> toggles(const QSignalSpy& spy) {
    QList<bool> out;
    for (const QList<QVariant>& args : spy) out.append(args.at(0).toBool());
    return out;
}

class PttKeysTest : public ::testing::Test {
  protected:
    void SetUp() override {
        support::gui_app();
        win = std::make_unique<QMainWindow>();
        auto* central = new QWidget(win.get());
        auto* layout = new QVBoxLayout(central);
        edit = new QLineEdit(central);
        ptt = new QPushButton(QStringLiteral("PTT"), central);
        ptt->setCheckable(true);
        other = new QPushButton(QStringLiteral("Hang up"), central);
        layout->addWidget(edit);
        layout->addWidget(ptt);
        layout->addWidget(other);
        win->setCentralWidget(central);

        dock = new QDockWidget(QStringLiteral("Heard"), win.get());
        dock_button = new QPushButton(QStringLiteral("Clear"), dock);
        dock->setWidget(dock_button);
        win->addDockWidget(Qt::RightDockWidgetArea, dock);

        // The lambda reads the member each time it is called, so a test can change allowed after
        // SetUp and affect the next key press without building a new PttKeys.
        keys = std::make_unique<PttKeys>(win.get(), ptt, [this] { return allowed; });
        // Recording starts before a test body runs, so slots that a test connects to the button
        // later run after the spy has noted the same emission.
        toggled = std::make_unique<QSignalSpy>(ptt, &QAbstractButton::toggled);
        ASSERT_TRUE(activate(win.get()));
        // Focus starts on a button that a space would normally click. A space that slips past
        // push-to-talk therefore shows up as a click on it.
        other->setFocus();
        test_util::settle();
    }
    void TearDown() override {
        // PttKeys was given plain pointers to the window and the button, so it has to go before
        // the window that owns them.
        keys.reset();
        win.reset();
        test_util::settle();
    }

    std::unique_ptr<QMainWindow> win;
    QLineEdit* edit = nullptr;
    QPushButton* ptt = nullptr;
    QPushButton* other = nullptr;
    QDockWidget* dock = nullptr;
    QPushButton* dock_button = nullptr;
    bool allowed = true;
    // Declared after win, so that plain member destruction, which runs in reverse order, also
    // removes it before the window.
    std::unique_ptr<PttKeys> keys;
    std::unique_ptr<QSignalSpy> toggled;
};

TEST_F(PttKeysTest, HoldingSpaceTransmitsUntilReleaseThroughAutoRepeat) {
    QSignalSpy hangup(other, &QPushButton::clicked);
    QElapsedTimer since_press;
    // -1 marks a toggle that has not happened. Both times are read from the timer that starts just
    // before the key press.
    qint64 on_at = -1, off_at = -1;
    QObject::connect(ptt, &QAbstractButton::toggled,
                     [&](bool on) { (on ? on_at : off_at) = since_press.elapsed(); });

    since_press.start();
    space(other, true);
    // Pressed by the time the key press has been handled, not later from the
    // event loop.
    EXPECT_EQ(toggles(*toggled), (QList<bool>{true}));
    EXPECT_TRUE(ptt->isChecked());
    EXPECT_TRUE(keys->holding());
    // The platform repeats a held key as release/press pairs.
    for (int i = 0; i < 4; ++i) {
        // Each round waits at least 20 ms before its repeat pair, so four rounds keep the key down
        // for at least 80 ms.
        QTest::qWait(20);
        // The release half of a repeat comes first. Taking it for a real release would switch the
        // button off here and add a second pair of toggles.
        space(other, false, true);
        space(other, true, true);
        EXPECT_TRUE(ptt->isChecked());
    }
    // Read just before the real release. An off time below this value would mean that one of the
    // repeats had ended the transmission.
    const qint64 released_at = since_press.elapsed();
    space(other, false);

    EXPECT_EQ(toggles(*toggled), (QList<bool>{true, false}));
    EXPECT_FALSE(ptt->isChecked());
    EXPECT_FALSE(keys->holding());
    // Off at the release: the transmission lasts as long as the key.
    EXPECT_GE(off_at, released_at);
    // The button went on during the press, before the four waits of 20 ms, hence the lower bound
    // of 4 x 20 = 80.
    EXPECT_GE(off_at - on_at, 80);
    // The focused button never saw the space.
    EXPECT_EQ(hangup.count(), 0);

    // A second hold works the same.
    space(other, true);
    space(other, false);
    EXPECT_EQ(toggles(*toggled), (QList<bool>{true, false, true, false}));
}

TEST_F(PttKeysTest, StrayAutoRepeatWithoutAHeldKeyChangesNothing) {
    // A repeat can reach the window without its first press, for instance when the key went down
    // elsewhere. It must not start a transmission.
    space(other, true, true);
    space(other, false, true);
    EXPECT_TRUE(toggled->isEmpty());
    EXPECT_FALSE(keys->holding());
}

TEST_F(PttKeysTest, TextFieldWithFocusGetsTheSpaceAsText) {
    edit->setText(QStringLiteral("73"));
    edit->setFocus();
    test_util::settle();
    ASSERT_EQ(QApplication::focusWidget(), edit);

    space(edit, true);
    space(edit, false);
    space(edit, true);
    space(edit, false);

    // Two press and release pairs add two spaces to "73". One space too few would mean a press was
    // swallowed, even if the button had not moved.
    EXPECT_EQ(edit->text(), QStringLiteral("73  "));
    EXPECT_TRUE(toggled->isEmpty());
}

TEST_F(PttKeysTest, WhichWidgetsCountAsTextFields) {
    QLineEdit line;
    QLineEdit line_ro;
    line_ro.setReadOnly(true);
    QTextEdit text;
    QTextEdit text_ro;
    text_ro.setReadOnly(true);
    QPlainTextEdit plain;
    QPlainTextEdit plain_ro;
    plain_ro.setReadOnly(true);
    QSpinBox spin;
    QComboBox combo;
    QComboBox combo_edit;
    combo_edit.setEditable(true);
    QPushButton button;
    QWidget plain_widget;
    QWidget ime_widget;  // stands for a custom editor that takes input-method text
    ime_widget.setAttribute(Qt::WA_InputMethodEnabled);
    // Item views enable input methods while their current item is editable.
    QTreeView tree;
    QTableView table;
    QListView list;
    QStandardItemModel model(2, 2);
    for (QAbstractItemView* view :
         {static_cast<QAbstractItemView*>(&tree), static_cast<QAbstractItemView*>(&table),
          static_cast<QAbstractItemView*>(&list)}) {
        view->setModel(&model);
        // Items of a QStandardItemModel are editable by default, so making one current switches
        // the attribute on. The assertion below makes sure of it: without the attribute the view
        // cases would pass without testing the exception for item views.
        view->setCurrentIndex(model.index(0, 0));
        ASSERT_TRUE(view->testAttribute(Qt::WA_InputMethodEnabled));
    }

    const struct {
        const char* name;
        const QWidget* widget;
        bool text;
    } cases[] = {
        {"line edit", &line, true},
        {"read-only line edit", &line_ro, false},
        {"text edit", &text, true},
        {"read-only text edit (chat log)", &text_ro, false},
        {"plain text edit", &plain, true},
        {"read-only plain text edit", &plain_ro, false},
        {"spin box", &spin, true},
        {"fixed combo box", &combo, false},
        {"editable combo box", &combo_edit, true},
        {"editable combo box's line edit", combo_edit.lineEdit(), true},
        {"push button", &button, false},
        {"plain widget", &plain_widget, false},
        {"input-method widget", &ime_widget, true},
        {"tree view (stations)", &tree, false},
        {"table view", &table, false},
        {"list view", &list, false},
    };
    // takes_text is called on the class with the widget alone, so these widgets need no window,
    // focus or PttKeys object. The name in the message tells which row failed.
    for (const auto& c : cases) EXPECT_EQ(PttKeys::takes_text(c.widget), c.text) << c.name;
}

TEST_F(PttKeysTest, ReadOnlyViewWithFocusStillTransmits) {
    auto* log = new QTextEdit(win->centralWidget());
    log->setReadOnly(true);
    win->centralWidget()->layout()->addWidget(log);
    log->setFocus();
    test_util::settle();
    ASSERT_EQ(QApplication::focusWidget(), log);

    space(log, true);
    EXPECT_TRUE(ptt->isChecked());
    space(log, false);
    EXPECT_EQ(toggles(*toggled), (QList<bool>{true, false}));
}

TEST_F(PttKeysTest, TreeWithFocusTransmitsButItsCellEditorTakesTheSpace) {
    auto* model = new QStandardItemModel(win.get());
    model->appendRow(new QStandardItem(QStringLiteral("EA4ABC")));
    model->appendRow(new QStandardItem(QStringLiteral("EB1XYZ")));
    auto* tree = new QTreeView(win->centralWidget());
    tree->setModel(model);
    win->centralWidget()->layout()->addWidget(tree);
    tree->setCurrentIndex(model->index(0, 0));
    tree->setFocus();
    test_util::settle();
    ASSERT_EQ(QApplication::focusWidget(), tree);
    // Makes sure the tree is in the state that could be mistaken for a text field; otherwise the
    // space below would prove nothing.
    ASSERT_TRUE(tree->testAttribute(Qt::WA_InputMethodEnabled));

    space(tree, true);
    EXPECT_TRUE(ptt->isChecked());
    space(tree, false);
    EXPECT_EQ(toggles(*toggled), (QList<bool>{true, false}));

    // Editing a cell: the space is part of the text.
    tree->edit(model->index(0, 0));
    test_util::settle();
    // The open editor is a child of the tree and holds the focus itself. A null result means that
    // no line edit was opened, and the test stops before using it.
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr);
    // setText clears the selection and puts the cursor at the end, so the typed space is appended
    // instead of replacing the cell's selected text.
    editor->setText(QStringLiteral("EA4"));
    space(editor, true);
    space(editor, false);
    EXPECT_EQ(editor->text(), QStringLiteral("EA4 "));
    // Still the two toggles from the hold on the tree; typing in the editor added none.
    EXPECT_EQ(toggled->count(), 2);
}

TEST_F(PttKeysTest, GoingAwayWhileHeldReleasesTheButton) {
    space(other, true);
    ASSERT_TRUE(ptt->isChecked());
    // Destroying the object during a hold has to uncheck the button, or it would stay down with
    // nobody left to see the key come up.
    keys.reset();
    EXPECT_FALSE(ptt->isChecked());
    EXPECT_EQ(toggles(*toggled), (QList<bool>{true, false}));

    // Nothing is left watching the key.
    space(other, false);
    space(other, true);
    space(other, false);
    EXPECT_EQ(toggled->count(), 2);
}

TEST_F(PttKeysTest, GoingAwayLeavesAMousePressAlone) {
    ptt->setChecked(true);
    // The button is already checked, so this press does not take it over. Destruction undoes a
    // press made by the key, not one made by someone else.
    space(other, true);
    keys.reset();
    EXPECT_TRUE(ptt->isChecked());
}

TEST_F(PttKeysTest, NotAllowedLeavesTheSpaceToTheFocusedWidget) {
    allowed = false;
    QSignalSpy clicked(other, &QPushButton::clicked);

    space(other, true);
    space(other, false);

    EXPECT_TRUE(toggled->isEmpty());
    EXPECT_FALSE(keys->holding());
    // A focused push button clicks when the space is released, so one click shows that both the
    // press and the release were passed on.
    EXPECT_EQ(clicked.count(), 1);
}

TEST_F(PttKeysTest, SpaceShortcutOfTheWindowYieldsToPushToTalk) {
    auto* action = new QAction(win.get());
    action->setShortcut(Qt::Key_Space);
    // The action has to belong to a widget of the window for its shortcut to work. Shortcuts are
    // matched before the focus widget sees the key, so push-to-talk has to claim the space earlier
    // still.
    win->addAction(action);
    QSignalSpy triggered(action, &QAction::triggered);

    space(other, true);
    space(other, false);
    EXPECT_EQ(toggles(*toggled), (QList<bool>{true, false}));
    EXPECT_EQ(triggered.count(), 0);

    // Without a QSO the shortcut is the window's again.
    allowed = false;
    space(other, true);
    space(other, false);
    EXPECT_EQ(triggered.count(), 1);
    EXPECT_EQ(toggled->count(), 2);
}

TEST_F(PttKeysTest, FloatingDockIsPartOfTheWindowButOtherWindowsAreNot) {
    // A floating dock is a top-level window with its own window handle, so space() now sends the
    // key to the dock and not to the main window.
    dock->setFloating(true);
    ASSERT_TRUE(activate(dock));
    dock_button->setFocus();
    test_util::settle();
    ASSERT_EQ(QApplication::focusWidget(), dock_button);

    space(dock_button, true);
    EXPECT_TRUE(ptt->isChecked());
    space(dock_button, false);
    EXPECT_EQ(toggles(*toggled), (QList<bool>{true, false}));

    // Without a parent this window has no tie to the main window, unlike the dock, whose parent is
    // the main window.
    QWidget stranger;
    auto* button = new QPushButton(QStringLiteral("OK"), &stranger);
    ASSERT_TRUE(activate(&stranger));
    button->setFocus();
    test_util::settle();
    QSignalSpy clicked(button, &QPushButton::clicked);
    space(button, true);
    space(button, false);
    EXPECT_EQ(toggled->count(), 2);
    EXPECT_EQ(clicked.count(), 1);
}

TEST_F(PttKeysTest, WindowLosingActivationWhileHeldReleases) {
    space(other, true);
    ASSERT_TRUE(ptt->isChecked());

    QWidget stranger;
    auto* button = new QPushButton(QStringLiteral("OK"), &stranger);
    ASSERT_TRUE(activate(&stranger));
    button->setFocus();
    test_util::settle();
    EXPECT_FALSE(ptt->isChecked());
    EXPECT_FALSE(keys->holding());

    // The key comes up over the other window: it is that window's key now.
    QSignalSpy clicked(button, &QPushButton::clicked);
    space(button, false);
    EXPECT_EQ(toggles(*toggled), (QList<bool>{true, false}));
    // A push button clicks on release only if it also saw the press. This one got the release
    // alone, so nothing may happen.
    EXPECT_EQ(clicked.count(), 0);

    // Back in the window, a new press transmits again.
    ASSERT_TRUE(activate(win.get()));
    other->setFocus();
    space(other, true);
    space(other, false);
    EXPECT_EQ(toggles(*toggled), (QList<bool>{true, false, true, false}));
}

TEST_F(PttKeysTest, MovingToOwnFloatingDockWhileHeldKeepsTransmitting) {
    dock->setFloating(true);
    // Floating the dock may have moved the activation, so the main window is made active again
    // before the hold starts there.
    ASSERT_TRUE(activate(win.get()));
    other->setFocus();
    space(other, true);
    ASSERT_TRUE(activate(dock));
    EXPECT_TRUE(ptt->isChecked());
    // The release arrives through another window than the press did, and must still end the same
    // hold.
    space(dock_button, false);
    EXPECT_EQ(toggles(*toggled), (QList<bool>{true, false}));
}

TEST_F(PttKeysTest, ApplicationBecomingInactiveWhileHeldReleases) {
    space(other, true);
    ASSERT_TRUE(ptt->isChecked());
    // What the application reports when the platform says it went to the
    // background (the offscreen platform has no way to say it).
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_FALSE(ptt->isChecked());
    space(other, false);
    EXPECT_EQ(toggles(*toggled), (QList<bool>{true, false}));
}

TEST_F(PttKeysTest, ButtonReleasedElsewhereStaysReleasedUntilTheNextPress) {
    // Someone else lets go while the key is held (the time limit, the flow):
    // neither the repeats nor the key's release touch the button afterwards.
    space(other, true);
    ASSERT_TRUE(ptt->isChecked());
    ptt->setChecked(false);
    // The hold ends as soon as the button is unchecked, not when the key comes up. That is why the
    // repeats below find nothing to renew.
    EXPECT_FALSE(keys->holding());
    for (int i = 0; i < 3; ++i) {
        space(other, false, true);
        space(other, true, true);
    }
    EXPECT_FALSE(ptt->isChecked());
    space(other, false);
    EXPECT_EQ(toggles(*toggled), (QList<bool>{true, false}));

    // The next real press is a new transmission.
    space(other, true);
    EXPECT_TRUE(ptt->isChecked());
    space(other, false);
    EXPECT_EQ(toggles(*toggled), (QList<bool>{true, false, true, false}));
}

TEST_F(PttKeysTest, FlowRefusingThePressIsNotPressedAgain) {
    // Before the connection stands the flow pops the button back at once.
    QObject::connect(ptt, &QAbstractButton::toggled, ptt, [this](bool on) {
        if (on) ptt->setChecked(false);
    });
    space(other, true);
    EXPECT_FALSE(ptt->isChecked());
    EXPECT_FALSE(keys->holding());
    // The key is still physically down. If a repeat counted as a new press, the button would
    // flicker at the repeat rate against a flow that keeps refusing.
    space(other, true, true);
    space(other, false);
    EXPECT_EQ(toggles(*toggled), (QList<bool>{true, false}));
}

TEST_F(PttKeysTest, ButtonPressedByTheMouseIsNotReleasedByTheKey) {
    ptt->setChecked(true);
    space(other, true);
    space(other, false);
    EXPECT_TRUE(ptt->isChecked());
    EXPECT_EQ(toggles(*toggled), (QList<bool>{true}));
}

}  // namespace
