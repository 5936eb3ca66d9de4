#include "ui/panels/heard_panel.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVBoxLayout>

namespace ui {

HeardPanel::HeardPanel(QWidget* parent) : Panel(OBJECT_NAME, parent) {
    model_ = new SimpleTableModel(
        [] {
            return QStringList{tr("Callsign"), tr("Conference"), tr("Node"),
                               tr("IP"),       tr("Date (UTC)"), tr("Time (UTC)")};
        },
        {}, {}, this);
    proxy_ = new QSortFilterProxyModel(this);
    proxy_->setSourceModel(model_);
    proxy_->setFilterKeyColumn(-1);
    proxy_->setFilterCaseSensitivity(Qt::CaseInsensitive);

    filter_ = new QLineEdit;
    filter_->setClearButtonEnabled(true);
    add_ = new QPushButton;
    auto* top = new QHBoxLayout;
    top->addWidget(filter_, 1);
    top->addWidget(add_);

    table_ = make_table();
    table_->setModel(proxy_);
    // Newest first until the user picks a column to sort by.
    table_->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    table_->setColumnHidden(COL_NODE, true);
    table_->setColumnHidden(COL_IP, true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addLayout(top);
    layout->addWidget(table_, 1);

    connect(filter_, &QLineEdit::textChanged, proxy_, &QSortFilterProxyModel::setFilterFixedString);
    connect(add_, &QPushButton::clicked, this, &HeardPanel::add_current_to_log);
    connect(table_, &QTableView::doubleClicked, this, &HeardPanel::add_current_to_log);

    retranslate();
}

void HeardPanel::retranslate() {
    model_->retranslate();
    filter_->setPlaceholderText(tr("Filter…"));
    add_->setText(tr("Add to logbook"));
}

void HeardPanel::add_heard(const QString& callsign, const QString& conference, const QString& node,
                           const QString& ip) {
    const QString call = callsign.trimmed().toUpper();
    if (call.isEmpty()) return;
    QList<SimpleTableModel::Row>& rows = model_->rows();
    // Only the newest entry counts: a conference resends its whole information
    // text whenever somebody joins, naming the same talker again.
    if (!rows.isEmpty() && rows.first().value(COL_CALL).toString() == call) return;

    bool number = false;
    const qint64 node_number = node.trimmed().toLongLong(&number);
    const QString node_text = number && node_number == 0 ? QString() : node.trimmed();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // An insertion at the top, not a reset, which would lose the user's current row.
    model_->insert_row(0, {call, conference, node_text, ip.trimmed(),
                           now.toString(QStringLiteral("yyyy-MM-dd")),
                           now.toString(QStringLiteral("HH:mm"))});
    while (model_->rowCount() > MAX_ROWS) model_->remove_row(model_->rowCount() - 1);
    if (!sized_) {
        // Sized once by the first entry, with the window laid out; from then
        // on the user's column widths stand.
        sized_ = true;
        stretch_column(table_, COL_CONFERENCE);
    }
}

void HeardPanel::add_current_to_log() {
    const QModelIndex current = table_->currentIndex();
    if (!current.isValid()) return;
    const int row = proxy_->mapToSource(current).row();
    if (row < 0 || row >= model_->rowCount()) return;
    const SimpleTableModel::Row& cells = model_->rows().at(row);
    const QString call = cells.value(COL_CALL).toString();
    const QString node = cells.value(COL_NODE).toString();
    const QString comment =
        node.isEmpty() ? tr("Parlonet QSO") : tr("Parlonet QSO — node %1").arg(node);
    emit addToLog(call, comment);
}

}  // namespace ui
