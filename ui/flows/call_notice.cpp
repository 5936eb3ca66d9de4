#include "ui/flows/call_notice.h"

#include <QApplication>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

namespace ui {

CallNotice::CallNotice(QWidget* window, QObject* parent) : QObject(parent), window_(window) {}

void CallNotice::set_bus(const QDBusConnection& bus) {
    bus_ = bus;
}

bool CallNotice::window_in_front() const {
    if (!window_) return false;
    if (window_->isActiveWindow()) return true;
    for (const QWidget* w = QApplication::activeWindow(); w; w = w->parentWidget())
        if (w == window_) return true;
    return false;
}

void CallNotice::incoming_call(const QString& caller) {
    if (!window_ || window_in_front()) return;
    QApplication::alert(window_);

    if (!bus_) {
        // Without an address libdbus goes looking for a bus and may start a bus
        // daemon of its own, all while this thread waits: no notification then.
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return;
        bus_ = QDBusConnection::sessionBus();
    }
    if (!bus_->isConnected()) return;

    QDBusMessage notify =
        QDBusMessage::createMethodCall(QLatin1String(SERVICE), QLatin1String(PATH),
                                       QLatin1String(INTERFACE), QStringLiteral("Notify"));
    // The body may be read as markup by the notification server; the caller's
    // label comes from the network.
    const QString body = tr("%1 is calling you").arg(caller.toHtmlEscaped());
    QVariantMap hints;
    hints.insert(QStringLiteral("category"), QStringLiteral("call.incoming"));
    notify << QLatin1String(APP_NAME) << uint(0) << QLatin1String(ICON) << tr("Incoming call")
           << body << QStringList() << hints << int(-1);
    // Sent without waiting for the answer. Where no notification service runs the
    // bus answers with an error that nobody reads; a service the bus starts on
    // demand still gets the call.
    bus_->asyncCall(notify);
}

}  // namespace ui
