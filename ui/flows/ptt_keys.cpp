#include "ui/flows/ptt_keys.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDockWidget>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace ui {

PttKeys::PttKeys(QWidget* window, QAbstractButton* ptt, std::function<bool()> allowed,
                 QObject* parent)
    : QObject(parent), window_(window), ptt_(ptt), allowed_(std::move(allowed)) {
    if (ptt_) connect(ptt_, &QAbstractButton::toggled, this, &PttKeys::on_toggled);
    // Losing the whole application's focus may come without a window deactivation
    // on some platforms.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
        if (s != Qt::ApplicationActive) let_go();
    });
    qApp->installEventFilter(this);
}

PttKeys::~PttKeys() {
    // A transmission the key started must not outlive the key's watcher.
    let_go();
    if (qApp) qApp->removeEventFilter(this);
}

bool PttKeys::takes_text(const QWidget* widget) {
    if (!widget) return false;
    if (auto* edit = qobject_cast<const QLineEdit*>(widget)) return !edit->isReadOnly();
    if (auto* edit = qobject_cast<const QTextEdit*>(widget)) return !edit->isReadOnly();
    if (auto* edit = qobject_cast<const QPlainTextEdit*>(widget)) return !edit->isReadOnly();
    if (auto* spin = qobject_cast<const QAbstractSpinBox*>(widget)) return !spin->isReadOnly();
    if (auto* combo = qobject_cast<const QComboBox*>(widget)) return combo->isEditable();
    // Item views enable input methods while their current item is editable; the
    // cell's editor is a widget of its own, asked on its own.
    if (qobject_cast<const QAbstractItemView*>(widget)) return false;
    // Any other widget that accepts input-method text (a custom editor, a web
    // field) is a text field too, unless it says it is read-only.
    // A widget that does not answer ImEnabled itself goes by the attribute, as
    // Qt's own input-method query does.
    if (!widget->testAttribute(Qt::WA_InputMethodEnabled)) return false;
    const QVariant enabled = widget->inputMethodQuery(Qt::ImEnabled);
    if (enabled.isValid() && !enabled.toBool()) return false;
    return !widget->inputMethodQuery(Qt::ImReadOnly).toBool();
}

bool PttKeys::is_own_window(const QWidget* top) const {
    if (!top || !window_) return false;
    if (top == window_) return true;
    // A floating dock keeps the main window as its parent.
    auto* dock = qobject_cast<const QDockWidget*>(top);
    return dock && dock->parentWidget() && dock->parentWidget()->window() == window_;
}

bool PttKeys::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::ShortcutOverride: {
            // A shortcut on the space bar would otherwise swallow the press
            // before it reaches us.
            auto* key = static_cast<QKeyEvent*>(event);
            auto* widget = qobject_cast<QWidget*>(watched);
            if (key->key() == Qt::Key_Space && widget && (key_down_ || wants(widget, key))) {
                event->accept();
                return true;
            }
            break;
        }
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() != Qt::Key_Space) break;
            // Key events also pass through the QWindow on their way; only the
            // widget deliveries count.
            auto* widget = qobject_cast<QWidget*>(watched);
            if (widget && on_key(widget, key)) return true;
            break;
        }
        case QEvent::WindowDeactivate:
            if (key_down_ || holding_) {
                auto* widget = qobject_cast<QWidget*>(watched);
                // Qt passes the deactivation down to every child; the window's own
                // notice is enough. Moving between the window and its floating
                // docks is no loss of focus.
                if (widget && widget->isWindow() && is_own_window(widget) &&
                    !is_own_window(QApplication::activeWindow()))
                    let_go();
            }
            break;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

bool PttKeys::wants(QWidget* target, const QKeyEvent* event) const {
    if (event->isAutoRepeat() || event->modifiers() != Qt::NoModifier) return false;
    if (!ptt_ || !is_own_window(target->window())) return false;
    if (takes_text(target)) return false;
    QWidget* focus = QApplication::focusWidget();
    if (focus && focus->window() == target->window() && takes_text(focus)) return false;
    return allowed_ && allowed_();
}

bool PttKeys::on_key(QWidget* target, QKeyEvent* event) {
    const bool press = event->type() == QEvent::KeyPress;
    if (key_down_) {
        // Ours until the real release, wherever the focus went meanwhile; repeats
        // change nothing, and a button released by someone else stays released.
        if (!press && !event->isAutoRepeat()) let_go();
        return true;
    }
    if (!press || !wants(target, event)) return false;

    key_down_ = true;
    // A button already pressed by the mouse stays the mouse's: the key release
    // will not let it go.
    if (ptt_->isEnabled() && !ptt_->isChecked()) {
        holding_ = true;
        // The flow may refuse and release it again at once; on_toggled notes that.
        ptt_->setChecked(true);
    }
    return true;
}

void PttKeys::on_toggled(bool on) {
    if (!on) holding_ = false;
}

void PttKeys::let_go() {
    key_down_ = false;
    if (!holding_) return;
    holding_ = false;
    if (ptt_) ptt_->setChecked(false);
}

}  // namespace ui
