#include "ui/network_error_text.h"

#include <QCoreApplication>

namespace ui {

namespace {

// Each text is written out whole with its context, so lupdate finds it.
QString reason_of(core::NetworkError::Kind kind) {
    using Kind = core::NetworkError::Kind;
    switch (kind) {
        case Kind::HostNotFound:
            return QCoreApplication::translate("ui::network_error", "host not found");
        case Kind::Refused:
            return QCoreApplication::translate("ui::network_error", "connection refused");
        case Kind::TimedOut:
            return QCoreApplication::translate("ui::network_error", "timed out");
        case Kind::Tls:
            return QCoreApplication::translate("ui::network_error", "secure connection failed");
        case Kind::TooLarge:
            return QCoreApplication::translate("ui::network_error", "answer too large");
        case Kind::Cancelled:
            return QCoreApplication::translate("ui::network_error", "cancelled");
        case Kind::HttpStatus:
            return QCoreApplication::translate("ui::network_error",
                                               "the server answered with an error");
        case Kind::Other:
            break;
    }
    return {};
}

}  // namespace

QString network_error_text(core::NetworkError::Kind kind, const QString& detail) {
    const QString reason = reason_of(kind);
    if (reason.isEmpty())
        return detail.isEmpty() ? QCoreApplication::translate("ui::network_error", "unknown error")
                                : detail;
    if (detail.isEmpty()) return reason;
    // The detail is libcurl's or the core's own text: of use to whoever helps
    // the user, so it stays, untranslated, after the reason.
    return QStringLiteral("%1 (%2)").arg(reason, detail);
}

QString network_error_text(const core::NetworkError& error) {
    return network_error_text(error.kind(), error.message());
}

}  // namespace ui
