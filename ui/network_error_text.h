#pragma once
// How a failure to reach a web service reads for the user. Every place that
// shows an HTTP failure (update check, proxy list, spot service) goes through
// here, so the same failure reads the same everywhere.

#include "core/errors.h"

#include <QString>

namespace ui {

// A short text in the interface language for the failures people meet (host
// not found, connection refused, timed out, TLS, too large, cancelled, an error
// status), then the technical detail in parentheses: "host not found (Could
// not resolve host: x)". A failure of no known kind is its detail alone.
QString network_error_text(core::NetworkError::Kind kind, const QString& detail);
QString network_error_text(const core::NetworkError& error);

}  // namespace ui
