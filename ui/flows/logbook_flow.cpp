/*
 * Ties the logbook panel to the stored settings: the database path and callsign are read from
 * there and handed to the panel, and the panel's dbChanged signal writes the opened path back for
 * the next start.
 */
#include "ui/flows/logbook_flow.h"

#include "app/settings.h"
#include "ui/panels/heard_panel.h"
#include "ui/panels/logbook_panel.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

namespace ui {

LogbookFlow::LogbookFlow(QSettings& settings, LogbookPanel* panel, HeardPanel* heard,
                         QObject* parent)
    : QObject(parent), settings_(settings), panel_(panel) {
    if (heard) connect(heard, &HeardPanel::addToLog, panel_, &LogbookPanel::add_qso);
    // Before the first opening, so the default path is remembered from the start.
    connect(panel_, &LogbookPanel::dbChanged, this, [this](const QString& opened) {
        settings_.setValue(QString::fromLatin1(PATH_KEY), opened);
    });
}

QString LogbookFlow::default_path() {
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // Succeeds without change when the folder already exists, so repeated calls are harmless.
    QDir().mkpath(dir);
    return QDir(dir).filePath(QString::fromLatin1(DEFAULT_FILE));
}

void LogbookFlow::open_logbook() {
    QString path = app::settings::read_text(settings_, QString::fromLatin1(PATH_KEY));
    // A missing or empty setting selects the default; this path is not stored here but only when
    // dbChanged reports it.
    if (path.isEmpty()) path = default_path();
    reload_callsign();
    panel_->open_db(path);
}

void LogbookFlow::reload_callsign() {
    panel_->set_callsign(app::settings::read_text(settings_, QStringLiteral("callsign")));
}

bool LogbookFlow::settle_unsaved() {
    return panel_->settle_unsaved();
}

}  // namespace ui
