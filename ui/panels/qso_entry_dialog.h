#pragma once
// One logbook entry, new or edited: two columns of fields and the comment under
// them. values() gives the 13 fields in row order, tidied (trimmed, callsign,
// mode and locator in capitals); OK refuses an empty callsign.

#include "app/logbook_db.h"

#include <QDateTime>
#include <QDialog>
#include <optional>

class QComboBox;
class QDateEdit;
class QLineEdit;
class QPushButton;
class QTimeEdit;

namespace ui {

class QsoEntryDialog final : public QDialog {
    Q_OBJECT

  public:
    static constexpr char DATE_FMT[] = "yyyy-MM-dd";
    static constexpr char TIME_FMT[] = "HH:mm";
    static constexpr int MIN_WIDTH = 640;

    // The offered bands and modes, first the default; the boxes take any other text too.
    static constexpr const char* BANDS[] = {"2m", "70cm"};
    static constexpr const char* MODES[] = {"FM", "DIGITALVOICE"};
    // What a new entry starts from: the time given (now) in UTC, the first band
    // and mode, 59 both ways.
    static app::LogbookRow new_row(const QDateTime& utc = QDateTime::currentDateTimeUtc());

    // Without a row, a new entry from new_row().
    explicit QsoEntryDialog(const std::optional<app::LogbookRow>& row = std::nullopt,
                            QWidget* parent = nullptr);

    app::LogbookRow values() const;

    QDateEdit* date_edit() const { return date_; }
    QTimeEdit* time_edit() const { return time_; }
    QLineEdit* callsign_edit() const { return call_; }
    QComboBox* band_box() const { return band_; }
    QComboBox* mode_box() const { return mode_; }
    QLineEdit* rst_sent_edit() const { return rst_sent_; }
    QLineEdit* rst_rcvd_edit() const { return rst_rcvd_; }
    QLineEdit* name_edit() const { return name_; }
    QLineEdit* qth_edit() const { return qth_; }
    QLineEdit* grid_edit() const { return grid_; }
    QLineEdit* freq_edit() const { return freq_; }
    QLineEdit* qsl_edit() const { return qsl_; }
    QLineEdit* comment_edit() const { return comment_; }
    QPushButton* ok_button() const { return ok_; }

  private:
    void try_accept();

    QDateEdit* date_ = nullptr;
    QTimeEdit* time_ = nullptr;
    QLineEdit* call_ = nullptr;
    QComboBox* band_ = nullptr;
    QComboBox* mode_ = nullptr;
    QLineEdit* rst_sent_ = nullptr;
    QLineEdit* rst_rcvd_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* qth_ = nullptr;
    QLineEdit* grid_ = nullptr;
    QLineEdit* freq_ = nullptr;
    QLineEdit* qsl_ = nullptr;
    QLineEdit* comment_ = nullptr;
    QPushButton* ok_ = nullptr;
};

}  // namespace ui
