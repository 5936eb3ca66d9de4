#include "core/handler_table.h"

#include "core/debug_log.h"

#include <exception>
#include <utility>

namespace core {

namespace {

void report_failure(QStringView who, const char* what, const QString& ip, const char* text) {
    QString detail = QString::fromUtf8(text);
    detail.replace(QLatin1Char('\n'), QLatin1Char(' '));
    debug_log::write_line(
        QStringLiteral("%1 %2 for %3 failed: %4").arg(who, QLatin1String(what), ip, detail));
}

}  // namespace

QStringView HandlerTable::Route::note() const {
    if (handler_) return debug_log::NOTE_HANDLER;
    if (incoming_) return debug_log::NOTE_INCOMING;
    return debug_log::NOTE_DROPPED;
}

void HandlerTable::Route::deliver(const QString& ip, const QByteArray& data,
                                  QStringView who) const {
    const char* what = handler_ ? "handler" : "on_incoming";
    try {
        if (handler_) {
            (*handler_)(data);
        } else if (incoming_) {
            (*incoming_)(ip, data);
        }
    } catch (const std::exception& e) {
        report_failure(who, what, ip, e.what());
    } catch (...) {
        report_failure(who, what, ip, "unknown exception");
    }
}

void HandlerTable::set(const QString& ip, Handler on_ctrl, Handler on_audio) {
    Entry entry{std::move(on_ctrl), std::move(on_audio)};
    {
        std::lock_guard lock(mutex_);
        std::swap(table_[ip], entry);
    }
    // entry now holds the old handlers; they die here, outside the lock, in case
    // their owners call back into us from a destructor.
}

void HandlerTable::remove(const QString& ip, const Handler& on_ctrl) {
    Entry old;
    {
        std::lock_guard lock(mutex_);
        const auto it = table_.find(ip);
        if (it == table_.end()) return;
        if (on_ctrl && it->ctrl != on_ctrl) return;
        old = std::move(*it);
        table_.erase(it);
    }
}

void HandlerTable::set_on_incoming(IncomingFn fn) {
    std::shared_ptr<const IncomingFn> next;
    if (fn) next = std::make_shared<const IncomingFn>(std::move(fn));
    std::lock_guard lock(mutex_);
    std::swap(on_incoming_, next);
    // A call of the old callback still running holds its own reference.
}

HandlerTable::Route HandlerTable::route(Key key, const QString& ip) const {
    Route r;
    std::lock_guard lock(mutex_);
    const auto it = table_.constFind(ip);
    if (it != table_.cend()) r.handler_ = key == Key::Ctrl ? it->ctrl : it->audio;
    if (r.handler_ && !*r.handler_) r.handler_.reset();  // an empty function counts as none
    if (!r.handler_ && key == Key::Ctrl) r.incoming_ = on_incoming_;
    return r;
}

void HandlerTable::clear() {
    QHash<QString, Entry> table;
    std::shared_ptr<const IncomingFn> incoming;
    std::lock_guard lock(mutex_);
    table.swap(table_);
    incoming.swap(on_incoming_);
    // Declared before the lock, so destroyed after it is released.
}

}  // namespace core
