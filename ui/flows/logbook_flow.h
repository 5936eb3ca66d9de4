#pragma once
// The window's side of the logbook: the opening at start-up (the last database
// used, else "logbook.db" in the application's data folder), the station
// callsign for exports, and quick entries from the heard panel.

#include <QObject>
#include <QString>

class QSettings;

namespace ui {

class HeardPanel;
class LogbookPanel;

class LogbookFlow : public QObject {
    Q_OBJECT

  public:
    static constexpr char PATH_KEY[] = "logbook/path";
    static constexpr char DEFAULT_FILE[] = "logbook.db";

    // heard may be null; its addToLog becomes a quick entry in the logbook.
    LogbookFlow(QSettings& settings, LogbookPanel* panel, HeardPanel* heard,
                QObject* parent = nullptr);

    // "logbook.db" in the writable application-data folder, which is created
    // (with its parents) when missing.
    static QString default_path();

    // Opens the stored database, or the default one; every later successful
    // opening is remembered, the first included.
    void open_logbook();
    // After the preferences were accepted: the callsign may have changed.
    void reload_callsign();
    // At the window's close, before anything else shuts down: rows a failed
    // save left in memory are saved again or, if the user agrees, discarded.
    // False when the close must not go on.
    bool settle_unsaved();

  private:
    QSettings& settings_;
    LogbookPanel* panel_;
};

}  // namespace ui
