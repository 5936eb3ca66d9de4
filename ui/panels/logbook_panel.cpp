#include "ui/panels/logbook_panel.h"

#include "app/adif.h"
#include "ui/message_box.h"
#include "ui/panels/qso_entry_dialog.h"
#include "ui/theme/palette.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTextDocument>
#include <QVBoxLayout>

namespace ui {

namespace {

constexpr int INFO_MIN_WIDTH = 40;
constexpr int FILTER_MIN_WIDTH = 80;

SimpleTableModel::Row to_model(const app::LogbookRow& row) {
    SimpleTableModel::Row out;
    out.reserve(row.size());
    // An empty cell stays an empty variant, which shows and reads back as "":
    // a quarter of a real log's cells are empty, and boxing is most of the cost
    // of a load.
    for (const QString& cell : row) {
        if (cell.isEmpty())
            out.emplaceBack();
        else
            out.emplaceBack(cell);
    }
    return out;
}

QList<SimpleTableModel::Row> to_model(const QList<app::LogbookRow>& rows) {
    QList<SimpleTableModel::Row> out;
    out.reserve(rows.size());
    for (const app::LogbookRow& row : rows) out.append(to_model(row));
    return out;
}

// The same for a whole file's rows, each list released once boxed so that its
// memory serves the next row.
QList<SimpleTableModel::Row> to_model(QList<app::LogbookRow>&& rows) {
    QList<SimpleTableModel::Row> out;
    out.reserve(rows.size());
    for (app::LogbookRow& row : rows) {
        out.append(to_model(row));
        row = app::LogbookRow();
    }
    rows.clear();
    return out;
}

bool same_file(const QString& a, const QString& b) {
    const QFileInfo fa(a), fb(b);
    if (fa.absoluteFilePath() == fb.absoluteFilePath()) return true;
    // Through a link or "..", still the same file.
    return fa.exists() && fb.exists() && fa.canonicalFilePath() == fb.canonicalFilePath();
}

// A journal left beside a file by an earlier database of that name would be
// replayed by SQLite into the new one. Folders are not journals; they stay.
void remove_stale_journals(const QString& path) {
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        const QFileInfo stale(path + QLatin1String(suffix));
        if (stale.isSymLink() || stale.isFile()) QFile::remove(stale.filePath());
    }
}

// Copies a file whole; the target is replaced only once the copy is complete.
// The error text, or empty on success.
QString copy_file(const QString& from, const QString& to) {
    QFile src(from);
    if (!src.open(QIODevice::ReadOnly)) return src.errorString();
    QSaveFile dst(to);
    // A folder where the file may be rewritten but no file added.
    dst.setDirectWriteFallback(true);
    if (!dst.open(QIODevice::WriteOnly)) return dst.errorString();
    constexpr qint64 CHUNK = 1 << 20;
    while (!src.atEnd()) {
        const QByteArray chunk = src.read(CHUNK);
        if (chunk.isEmpty() && src.error() != QFileDevice::NoError) return src.errorString();
        if (dst.write(chunk) != chunk.size()) return dst.errorString();
    }
    if (!dst.commit()) return dst.errorString();
    return {};
}

}  // namespace

FileChooser FileChooser::dialogs() {
    return {
        .save =
            [](QWidget* parent, const QString& caption, const QString& dir, const QString& filter) {
                return QFileDialog::getSaveFileName(parent, caption, dir, filter);
            },
        .open =
            [](QWidget* parent, const QString& caption, const QString& dir, const QString& filter) {
                return QFileDialog::getOpenFileName(parent, caption, dir, filter);
            },
    };
}

LogbookPanel::LogbookPanel(QWidget* parent)
    : Panel(OBJECT_NAME, parent), chooser_(FileChooser::dialogs()) {
    model_ = new SimpleTableModel(
        [] {
            return QStringList{tr("Date (UTC)"), tr("Time (UTC)"), tr("Callsign"), tr("Band"),
                               tr("Mode"),       tr("RST S"),      tr("RST R"),    tr("Name"),
                               tr("QTH"),        tr("Grid"),       tr("Freq"),     tr("QSL"),
                               tr("Comment")};
        },
        {},
        [this](int row, int column) -> std::optional<QString> {
            if (column != COL_BAND) return std::nullopt;
            const auto& rows = model_->rows();
            if (row < 0 || row >= rows.size() || COL_BAND >= rows[row].size()) return std::nullopt;
            const auto it = theme::BAND_COLORS.constFind(rows[row][COL_BAND].toString());
            if (it == theme::BAND_COLORS.constEnd()) return std::nullopt;
            return *it;
        },
        this);
    proxy_ = new QSortFilterProxyModel(this);
    proxy_->setSourceModel(model_);
    proxy_->setFilterKeyColumn(COL_CALL);
    proxy_->setFilterCaseSensitivity(Qt::CaseInsensitive);

    table_ = make_table(this);
    table_->setModel(proxy_);
    // Stored order until the user clicks a header.
    table_->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    connect(table_, &QTableView::doubleClicked, this, [this] { edit_current(); });

    filter_ = new QLineEdit(this);
    filter_->setClearButtonEnabled(true);
    connect(filter_, &QLineEdit::textChanged, proxy_, &QSortFilterProxyModel::setFilterFixedString);
    add_ = new QPushButton(this);
    edit_ = new QPushButton(this);
    delete_ = new QPushButton(this);
    import_ = new QPushButton(this);
    export_ = new QPushButton(this);
    connect(add_, &QPushButton::clicked, this, [this] { add_entry(); });
    connect(edit_, &QPushButton::clicked, this, [this] { edit_current(); });
    connect(delete_, &QPushButton::clicked, this, [this] { delete_current(); });
    connect(import_, &QPushButton::clicked, this, [this] { import_adif(); });
    connect(export_, &QPushButton::clicked, this, [this] { export_adif(); });
    info_ = new QLabel(this);
    // The file name is the user's, not markup.
    info_->setTextFormat(Qt::PlainText);
    // The count may be cut short in a narrow dock (the tip has the path) rather
    // than widen the whole window past a small screen.
    info_->setMinimumWidth(INFO_MIN_WIDTH);
    filter_->setMinimumWidth(FILTER_MIN_WIDTH);

    auto* top = new QHBoxLayout;
    top->addWidget(filter_, 1);
    for (QPushButton* b : {add_, edit_, delete_, import_, export_}) top->addWidget(b);
    // On a small screen the ADIF buttons give way first; their tool tips still say
    // what they do.
    for (QPushButton* b : {import_, export_}) b->setMinimumWidth(24);
    top->addWidget(info_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addLayout(top);
    layout->addWidget(table_, 1);

    retranslate();
    size_columns();
}

LogbookPanel::~LogbookPanel() = default;

void LogbookPanel::retranslate() {
    model_->retranslate();
    filter_->setPlaceholderText(tr("Filter by callsign…"));
    add_->setText(tr("Add"));
    edit_->setText(tr("Edit"));
    delete_->setText(tr("Delete"));
    import_->setText(tr("Import ADIF"));
    import_->setToolTip(tr("Load QSOs from an ADIF file"));
    export_->setText(tr("Export ADIF"));
    export_->setToolTip(tr("Save the log as an ADIF file"));
    refresh_info();
}

void LogbookPanel::set_callsign(const QString& callsign) {
    callsign_ = callsign;
}

QString LogbookPanel::db_path() const {
    return db_ ? db_->path() : QString();
}

namespace {

app::LogbookRow from_model(const SimpleTableModel::Row& row) {
    app::LogbookRow out;
    out.reserve(row.size());
    for (const QVariant& cell : row) out.append(cell.toString());
    return out;
}

}  // namespace

QList<app::LogbookRow> LogbookPanel::logbook_rows() const {
    QList<app::LogbookRow> out;
    out.reserve(model_->rows().size());
    for (const SimpleTableModel::Row& row : model_->rows()) out.append(from_model(row));
    return out;
}

// ---------------------------------------------------------------------------
// Files

bool LogbookPanel::open_db(const QString& path) {
    return open_file(path, true);
}

bool LogbookPanel::open_file(const QString& path, bool settle) {
    std::unique_ptr<app::LogbookDb> db;
    QList<app::LogbookRow> rows;
    try {
        db = std::make_unique<app::LogbookDb>(path);
        rows = db->rows();
    } catch (const std::exception& e) {
        fail(tr("Cannot open %1:\n%2"), path, QString::fromUtf8(e.what()));
        return false;
    }
    // Asked only once the new file has opened: a failed opening drops nothing.
    if (settle && unsaved_) {
        if (!settle_unsaved()) return false;
        // The same file again: a retried save has just changed what it holds.
        if (db_ && same_file(path, db_->path())) {
            try {
                rows = db->rows();
            } catch (const std::exception& e) {
                fail(tr("Cannot open %1:\n%2"), path, QString::fromUtf8(e.what()));
                return false;
            }
        }
    }
    if (db_) db_->close();
    db_ = std::move(db);
    unsaved_ = false;
    // The old rows go first: their memory serves the new ones.
    if (model_->rowCount() > 0) model_->set_rows({});
    model_->set_rows(to_model(std::move(rows)));
    refresh_info();
    size_columns();
    emit dbChanged(db_->path());
    return true;
}

void LogbookPanel::new_db() {
    const QString path =
        chooser_.save(this, tr("New logbook database"), QStringLiteral("logbook.db"), db_filter());
    if (path.isEmpty()) return;
    // Before anything is deleted: the chosen file may be the open one.
    if (!settle_unsaved()) return;
    // The save dialog has already asked whether to replace it.
    QFile existing(path);
    if (existing.exists() && !existing.remove()) {
        fail(tr("Cannot save %1:\n%2"), path, existing.errorString());
        return;
    }
    remove_stale_journals(path);
    open_file(path, false);
}

void LogbookPanel::open_db_dialog() {
    const QString path = chooser_.open(this, tr("Open logbook database"), db_dir(), db_filter());
    if (!path.isEmpty()) open_db(path);
}

void LogbookPanel::save_copy_as() {
    if (!db_) return;
    const QString path = chooser_.save(this, tr("Save logbook as"), db_dir(), db_filter());
    if (path.isEmpty() || same_file(path, db_->path())) return;
    const QList<app::LogbookRow> rows = logbook_rows();
    // A file that no longer takes saves is what a copy rescues: its rows go
    // into the copy below, so no message here.
    QString ignored;
    try_save(&ignored);
    const QString error = copy_file(db_->path(), path);
    if (!error.isEmpty()) {
        fail(tr("Cannot save %1:\n%2"), path, error);
        return;
    }
    remove_stale_journals(path);
    // Unsaved rows are not lost here: they go into the copy just below.
    if (!open_file(path, false)) return;
    // The copy holds what the old file had; the rows in memory are newer.
    if (logbook_rows() != rows) {
        replace_rows(rows);
        save();
    }
}

void LogbookPanel::import_adif() {
    const QString path = chooser_.open(this, tr("Import ADIF"), db_dir(), adif_filter());
    if (path.isEmpty()) return;
    QFile file(path);
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly)) bytes = file.readAll();
    if (!file.isOpen() || file.error() != QFileDevice::NoError) {
        fail(tr("Cannot read %1:\n%2"), path, file.errorString());
        return;
    }
    // Undecodable bytes become replacement characters; the import goes on.
    const QList<app::LogbookRow> rows = app::adif::parse_adif(QString::fromUtf8(bytes));
    if (!rows.isEmpty()) append_rows(rows);
    plain_box(this, QMessageBox::Information, tr("Logbook"),
              tr("%1 QSOs imported.").arg(rows.size()))
        ->exec();
}

void LogbookPanel::export_adif() {
    QString path =
        chooser_.save(this, tr("Export ADIF"), QStringLiteral("logbook.adi"), adif_filter());
    if (path.isEmpty()) return;
    if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".adi");
    // Chosen through "All files": ADIF text would replace the logbook itself.
    if (db_ && same_file(path, db_->path())) {
        fail(tr("Cannot save %1:\n%2"), path, tr("This is the open logbook database."));
        return;
    }
    const QList<app::LogbookRow> rows = logbook_rows();
    const QByteArray text = app::adif::format_adif(rows, callsign_).toUtf8();
    QSaveFile file(path);
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        fail(tr("Cannot save %1:\n%2"), path, file.errorString());
        return;
    }
    plain_box(this, QMessageBox::Information, tr("Logbook"),
              tr("%1 QSOs exported to %2").arg(QString::number(rows.size()), path))
        ->exec();
}

void LogbookPanel::clear_all() {
    const int n = model_->rowCount();
    if (n == 0) return;
    QMessageBox* box =
        plain_box(this, QMessageBox::Question, tr("Logbook"),
                  tr("Delete all %1 QSOs from this database?\nThis cannot be undone.").arg(n));
    box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box->setDefaultButton(QMessageBox::No);
    if (box->exec() != QMessageBox::Yes) return;
    replace_rows({});
    save();
}

// ---------------------------------------------------------------------------
// Entries

void LogbookPanel::add_qso(const QString& callsign, const QString& comment) {
    app::LogbookRow row = QsoEntryDialog::new_row();
    row[2] = callsign.trimmed().toUpper();
    row[3].clear();
    row[4] = QStringLiteral("PARLONET");
    row[12] = comment;
    append_rows({row});
}

void LogbookPanel::log_contact(const QString& callsign, const QDateTime& start_utc) {
    QString band;
    if (!model_->rows().isEmpty() && COL_BAND < model_->rows().last().size())
        band = model_->rows().last()[COL_BAND].toString();
    if (band.isEmpty()) band = QString::fromLatin1(QsoEntryDialog::BANDS[0]);
    app::LogbookRow row = QsoEntryDialog::new_row(start_utc.toUTC());
    row[2] = callsign.trimmed().toUpper();
    row[3] = band;
    QsoEntryDialog dialog(row, this);
    if (dialog.exec() == QDialog::Accepted) append_rows({dialog.values()});
}

int LogbookPanel::current_row() const {
    const QModelIndex current = table_->currentIndex();
    if (!current.isValid()) return -1;
    return proxy_->mapToSource(current).row();
}

void LogbookPanel::add_entry() {
    QsoEntryDialog dialog(std::nullopt, this);
    if (dialog.exec() == QDialog::Accepted) append_rows({dialog.values()});
}

void LogbookPanel::edit_current() {
    const int row = current_row();
    if (row < 0) return;
    QsoEntryDialog dialog(from_model(model_->rows()[row]), this);
    if (dialog.exec() != QDialog::Accepted) return;
    // The dialog ran an event loop of its own: a heard entry may have come in meanwhile,
    // and rows are only ever appended, so the index still names the same row.
    if (row >= model_->rowCount()) return;
    QList<SimpleTableModel::Row> rows = model_->rows();
    rows[row] = to_model(dialog.values());
    model_->set_rows(rows);
    save();
}

void LogbookPanel::delete_current() {
    const int row = current_row();
    if (row < 0) return;
    model_->remove_row(row);
    save();
}

void LogbookPanel::append_rows(const QList<app::LogbookRow>& rows) {
    if (rows.size() == 1) {
        model_->add_row(to_model(rows.first()));
    } else {
        // One reset instead of thousands of single insertions.
        QList<SimpleTableModel::Row> all = model_->rows();
        all.append(to_model(rows));
        model_->set_rows(all);
    }
    save();
}

void LogbookPanel::replace_rows(const QList<app::LogbookRow>& rows) {
    model_->set_rows(to_model(rows));
}

void LogbookPanel::save() {
    QString error;
    const bool saved = try_save(&error);
    // The label tells what is in memory, saved or not.
    refresh_info();
    if (!saved) fail(tr("Cannot save %1:\n%2"), db_->path(), error);
}

bool LogbookPanel::try_save(QString* error) {
    if (!db_) return true;
    try {
        db_->save(logbook_rows());
    } catch (const std::exception& e) {
        unsaved_ = true;
        *error = QString::fromUtf8(e.what());
        return false;
    }
    unsaved_ = false;
    return true;
}

bool LogbookPanel::settle_unsaved() {
    if (!unsaved_ || !db_) return true;
    QString error;
    if (try_save(&error)) {
        refresh_info();
        return true;
    }
    QMessageBox* box =
        plain_box(this, QMessageBox::Question, tr("Logbook"),
                  tr("The last changes could not be saved to %1:\n%2\n\nDiscard them?")
                      .arg(db_->path(), error));
    box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box->setDefaultButton(QMessageBox::No);
    if (box->exec() != QMessageBox::Yes) return false;
    // The user's choice: not asked again for the same rows.
    unsaved_ = false;
    return true;
}

void LogbookPanel::refresh_info() {
    const int n = model_->rowCount();
    const QString name = db_ ? QFileInfo(db_->path()).fileName() : tr("no database");
    info_->setText(QStringLiteral("%1 QSOs — %2").arg(QString::number(n), name));
    const QString path = db_ ? db_->path() : QString();
    // A tool tip would read a path that looks like markup as markup.
    info_->setToolTip(
        Qt::mightBeRichText(path) ? QStringLiteral("<qt>%1</qt>").arg(path.toHtmlEscaped()) : path);
}

void LogbookPanel::size_columns() {
    stretch_column(table_, COL_COMMENT);
}

QString LogbookPanel::db_dir() const {
    return db_ ? QFileInfo(db_->path()).absolutePath() : QString();
}

QString LogbookPanel::db_filter() const {
    return QString::fromLatin1(DB_FILTER).replace(QStringLiteral("{}"), tr("All files (*)"));
}

QString LogbookPanel::adif_filter() const {
    return QString::fromLatin1(ADIF_FILTER).replace(QStringLiteral("{}"), tr("All files (*)"));
}

void LogbookPanel::fail(const QString& format, const QString& path, const QString& error) {
    plain_box(this, QMessageBox::Critical, tr("Logbook"), format.arg(path, error))->exec();
}

}  // namespace ui
