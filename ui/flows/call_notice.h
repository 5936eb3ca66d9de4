#pragma once
// Tells the operator about an accepted call while the window is in the
// background: a desktop notification through the freedesktop notification
// service on the session bus (nothing when none is there or the environment
// names none), and the taskbar
// entry asking for attention. Nothing here waits for the bus.

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

class QWidget;

namespace ui {

class CallNotice : public QObject {
    Q_OBJECT

  public:
    static constexpr char SERVICE[] = "org.freedesktop.Notifications";
    static constexpr char PATH[] = "/org/freedesktop/Notifications";
    static constexpr char INTERFACE[] = "org.freedesktop.Notifications";
    static constexpr char APP_NAME[] = "Parlonet";
    static constexpr char ICON[] = "call-start";

    explicit CallNotice(QWidget* window, QObject* parent = nullptr);

    // Tests: the bus to use instead of the session bus.
    void set_bus(const QDBusConnection& bus);

    // A call from caller (a label: callsign or address) was accepted.
    void incoming_call(const QString& caller);

    // The window, one of its floating docks or one of its dialogs is the
    // active window: the operator is looking at the program.
    bool window_in_front() const;

  private:
    QPointer<QWidget> window_;
    // None: the session bus, opened when first needed.
    std::optional<QDBusConnection> bus_;
};

}  // namespace ui
