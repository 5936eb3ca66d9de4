#pragma once
// The contacts of the open logbook database: a filtered table, the entry dialog
// for adding and editing, and the file operations of the Logbook menu. Every
// change is handed whole to the store at once; there is nothing to save at exit.

#include "ui/panels/panel.h"

#include <QDateTime>
#include <QString>

namespace ui {

class LogbookPanel final : public Panel {
    Q_OBJECT

  public:
    static constexpr char OBJECT_NAME[] = "panel_logbook";

    explicit LogbookPanel(QWidget* parent = nullptr);
    ~LogbookPanel() override;

    QString title() const override { return tr("Logbook"); }

    // The station callsign written into ADIF exports.
    void set_callsign(const QString& callsign);

    // Opens or creates the file and shows its rows; the previous database stays
    // open and shown when this fails.
    bool open_db(const QString& path);
    void new_db();
    void open_db_dialog();
    void save_copy_as();
    void import_adif();
    void export_adif();
    void clear_all();
    // A quick entry without a dialog (from the heard panel).
    void add_qso(const QString& callsign, const QString& comment = QString());
    // "Log this contact": the entry dialog prefilled with the callsign, the
    // start in UTC, mode FM and the band of the last entry; appended when
    // accepted, nothing when cancelled.
    void log_contact(const QString& callsign, const QDateTime& start_utc);

  signals:
    // A database was opened successfully.
    void dbChanged(const QString& path);
};

}  // namespace ui
