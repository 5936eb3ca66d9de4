/*
 * Builds the form for one logbook contact, fills it from a row of text fields and turns the
 * widgets back into such a row. The constructor takes the given row, or one from new_row() when
 * there is none, and spreads its fields over the widgets by position. Pressing OK goes through
 * try_accept(), which closes the dialog only when there is a callsign. The caller then reads the
 * result with values(), which lists the fields in the same positions the constructor read them
 * from, so the two must change together.
 */
#include "ui/panels/qso_entry_dialog.h"

#include "ui/message_box.h"
#include "ui/theme/theme.h"
#include "ui/widgets/upper_case_edit.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace ui {

namespace {

// The text is set last because adding items to an empty box selects the first one. Setting it
// afterwards shows the row's own value, even one that is not in the list such as "23cm", and an
// empty value stays blank instead of turning into the default band or mode.
QComboBox* make_box(const char* const* items, int count, const QString& text, QWidget* parent) {
    auto* box = new QComboBox(parent);
    for (int i = 0; i < count; ++i) box->addItem(QString::fromLatin1(items[i]));
    box->setEditable(true);
    // A band typed once is no reason to offer it for ever.
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setEditText(text);
    return box;
}

QFormLayout* make_form() {
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    return form;
}

}  // namespace

// Formats the time as it is, without converting it, so the caller must pass UTC already. Only the
// first seven fields get a value here, the callsign an empty one; fit_row() handles the rest of
// the row.
app::LogbookRow QsoEntryDialog::new_row(const QDateTime& now) {
    QStringList row{now.toString(QString::fromLatin1(DATE_FMT)),
                    now.toString(QString::fromLatin1(TIME_FMT)),
                    QString(),
                    QString::fromLatin1(BANDS[0]),
                    QString::fromLatin1(MODES[0]),
                    QStringLiteral("59"),
                    QStringLiteral("59")};
    return app::fit_row(row);
}

QsoEntryDialog::QsoEntryDialog(const std::optional<app::LogbookRow>& given, QWidget* parent)
    : QDialog(parent) {
    // The code below reads row[0] to row[12] without checking the length, so a given row goes
    // through fit_row() first.
    const app::LogbookRow row = app::fit_row(given ? *given : new_row());
    setWindowTitle(tr("Log entry"));
    setMinimumWidth(MIN_WIDTH);

    const QString date_fmt = QString::fromLatin1(DATE_FMT);
    const QString time_fmt = QString::fromLatin1(TIME_FMT);
    date_ = new QDateEdit(this);
    date_->setDisplayFormat(date_fmt);
    date_->setCalendarPopup(true);
    const QDate date = QDate::fromString(row[0], date_fmt);
    date_->setDate(date.isValid() ? date : QDate::currentDate());
    time_ = new QTimeEdit(this);
    time_->setDisplayFormat(time_fmt);
    const QTime time = QTime::fromString(row[1], time_fmt);
    time_->setTime(time.isValid() ? time : QTime::currentTime());

    call_ = new QLineEdit(row[2], this);
    keep_upper_case(call_);
    band_ = make_box(BANDS, int(std::size(BANDS)), row[3], this);
    mode_ = make_box(MODES, int(std::size(MODES)), row[4], this);
    rst_sent_ = new QLineEdit(row[5], this);
    rst_rcvd_ = new QLineEdit(row[6], this);
    name_ = new QLineEdit(row[7], this);
    qth_ = new QLineEdit(row[8], this);
    grid_ = new QLineEdit(row[9], this);
    freq_ = new QLineEdit(row[10], this);
    qsl_ = new QLineEdit(row[11], this);
    comment_ = new QLineEdit(row[12], this);

    QFormLayout* left = make_form();
    left->addRow(tr("Date (UTC)"), date_);
    left->addRow(tr("Time (UTC)"), time_);
    left->addRow(tr("Callsign"), call_);
    left->addRow(tr("Name"), name_);
    left->addRow(tr("QTH"), qth_);
    left->addRow(tr("Grid"), grid_);
    QFormLayout* right = make_form();
    right->addRow(tr("Band"), band_);
    right->addRow(tr("Mode"), mode_);
    right->addRow(tr("RST sent"), rst_sent_);
    right->addRow(tr("RST rcvd"), rst_rcvd_);
    right->addRow(tr("Freq (MHz)"), freq_);
    right->addRow(tr("QSL"), qsl_);
    auto* columns = new QHBoxLayout;
    columns->addLayout(left, 1);
    columns->addLayout(right, 1);
    QFormLayout* below = make_form();
    below->addRow(tr("Comment"), comment_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    ok_->setObjectName(QStringLiteral("primary"));
    // The box has already laid out (and so styled) its buttons: style it anew.
    theme::repolish(ok_);
    // OK leads to try_accept() and not straight to accept(), so a refused entry keeps the dialog
    // open with everything typed.
    connect(buttons, &QDialogButtonBox::accepted, this, &QsoEntryDialog::try_accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(columns);
    layout->addLayout(below);
    layout->addWidget(buttons);
    call_->setFocus();
}

// The order of this list is the row's column order. The band keeps its case, so "2m" stays "2m",
// while a typed " fm " becomes "FM".
app::LogbookRow QsoEntryDialog::values() const {
    const auto text = [](const QLineEdit* e) { return e->text().trimmed(); };
    return app::LogbookRow{
        date_->date().toString(QString::fromLatin1(DATE_FMT)),
        time_->time().toString(QString::fromLatin1(TIME_FMT)),
        text(call_).toUpper(),
        band_->currentText().trimmed(),
        mode_->currentText().trimmed().toUpper(),
        text(rst_sent_),
        text(rst_rcvd_),
        text(name_),
        text(qth_),
        text(grid_).toUpper(),
        text(freq_),
        text(qsl_),
        text(comment_),
    };
}

// Trims as values() does, so a callsign of blanks alone counts as empty.
void QsoEntryDialog::try_accept() {
    if (call_->text().trimmed().isEmpty()) {
        plain_box(this, QMessageBox::Warning, tr("Logbook"), tr("The callsign cannot be empty."))
            ->exec();
        call_->setFocus();
        return;
    }
    accept();
}

}  // namespace ui
