#pragma once
// The contacts of the open logbook database: a filtered table, the entry dialog
// for adding and editing, and the file operations of the Logbook menu. Every
// change is handed whole to the store at once. Only rows that a failed save left
// in memory are still to be written; they are never dropped without asking.

#include "app/logbook_db.h"
#include "ui/panels/panel.h"

#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;

namespace ui {

// The file dialogs the panel asks; tests answer them without a window system.
// Each gets (parent, caption, directory or proposed name, filter) and returns
// the chosen path, or an empty text when the user cancelled.
struct FileChooser {
    using Ask = std::function<QString(QWidget* parent, const QString& caption, const QString& dir,
                                      const QString& filter)>;
    Ask save;
    Ask open;

    // Qt's own dialogs.
    static FileChooser dialogs();
};

class LogbookPanel final : public Panel {
    Q_OBJECT

  public:
    static constexpr char OBJECT_NAME[] = "panel_logbook";
    static constexpr int COL_CALL = 2;
    static constexpr int COL_BAND = 3;
    static constexpr int COL_COMMENT = 12;
    // "{}" is the translated "All files (*)".
    static constexpr char DB_FILTER[] = "SQLite (*.db *.db3 *.sqlite);;{}";
    static constexpr char ADIF_FILTER[] = "ADIF (*.adi *.adif);;{}";

    explicit LogbookPanel(QWidget* parent = nullptr);
    ~LogbookPanel() override;

    QString title() const override { return tr("Logbook"); }
    void retranslate() override;

    // The station callsign written into ADIF exports.
    void set_callsign(const QString& callsign);
    const QString& callsign() const { return callsign_; }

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

    // Rows in memory that the last save could not write.
    bool has_unsaved() const { return unsaved_; }
    // Before the rows in memory are dropped (another database, the window
    // closing): retries a failed save and, if it fails again, asks whether to
    // discard them. True to go on; false to keep the logbook as it is.
    bool settle_unsaved();

    // The open database's path; empty when none is open.
    QString db_path() const;
    // Every row in stored order, whatever the filter and the view's sort.
    QList<app::LogbookRow> logbook_rows() const;
    void set_file_chooser(FileChooser chooser) { chooser_ = std::move(chooser); }

    SimpleTableModel* model() const { return model_; }
    QSortFilterProxyModel* proxy() const { return proxy_; }
    QTableView* table() const { return table_; }
    QLineEdit* filter() const { return filter_; }
    QPushButton* add_button() const { return add_; }
    QPushButton* edit_button() const { return edit_; }
    QPushButton* delete_button() const { return delete_; }
    QPushButton* import_button() const { return import_; }
    QPushButton* export_button() const { return export_; }
    QLabel* info_label() const { return info_; }

  signals:
    // A database was opened successfully.
    void dbChanged(const QString& path);

  private:
    // The model row behind the view's current row, or -1.
    int current_row() const;
    void add_entry();
    void edit_current();
    void delete_current();
    // open_db; settle false when the caller has taken care of unsaved rows.
    bool open_file(const QString& path, bool settle);
    void append_rows(const QList<app::LogbookRow>& rows);
    void replace_rows(const QList<app::LogbookRow>& rows);
    // Hands every row to the open database (if any) and refreshes the label.
    void save();
    // The same without a message or the label; false with the error's text
    // when the file did not take the rows. Keeps the unsaved flag.
    bool try_save(QString* error);
    void refresh_info();
    void size_columns();
    // The directory of the open database, for the file dialogs; empty when none.
    QString db_dir() const;
    QString db_filter() const;
    QString adif_filter() const;
    void fail(const QString& format, const QString& path, const QString& error);

    std::unique_ptr<app::LogbookDb> db_;
    QString callsign_;
    bool unsaved_ = false;
    FileChooser chooser_;
    SimpleTableModel* model_ = nullptr;
    QSortFilterProxyModel* proxy_ = nullptr;
    QTableView* table_ = nullptr;
    QLineEdit* filter_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* edit_ = nullptr;
    QPushButton* delete_ = nullptr;
    QPushButton* import_ = nullptr;
    QPushButton* export_ = nullptr;
    QLabel* info_ = nullptr;
};

}  // namespace ui
