#pragma once
// The APRS side's log channel. Warnings and errors reach standard error; the
// information lines (state changes, targets, every line sent) only when the
// category is switched on ("aprs.info=true" in QT_LOGGING_RULES).

#include <QLoggingCategory>

namespace app {
Q_DECLARE_LOGGING_CATEGORY(aprs_log)
}
