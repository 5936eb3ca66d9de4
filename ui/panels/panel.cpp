/*
 * Supplies the base class of the panels, a table model over a plain list of rows, and setup
 * helpers for tables, trees and log views. A language change reaches a panel through changeEvent,
 * which calls its retranslate; the model does not listen for that event, so its owner has to call
 * the model's own retranslate. The model caches the header texts, and their count is the column
 * count, whatever length the rows have. Column sizing runs in two steps: contents first, then a
 * zero-delay timer that lets fill_width give the spare width to one column.
 */
#include "ui/panels/panel.h"

#include <QColor>
#include <QEvent>
#include <QHeaderView>
#include <QPointer>
#include <QScrollBar>
#include <QTableView>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QTreeView>

namespace ui {

Panel::Panel(const char* object_name, QWidget* parent)
    : QWidget(parent), object_name_(QString::fromLatin1(object_name)) {
    setObjectName(object_name_);
}

void Panel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

// ---------------------------------------------------------------------------

SimpleTableModel::SimpleTableModel(HeaderFn headers, QList<Row> rows, ColorFn color,
                                   QObject* parent)
    : QAbstractTableModel(parent),
      header_fn_(std::move(headers)),
      rows_(std::move(rows)),
      color_fn_(std::move(color)) {
    // Without a header function headers_ stays empty, so the model has no columns and shows
    // nothing, whatever the rows hold.
    if (header_fn_) headers_ = header_fn_();
}

int SimpleTableModel::rowCount(const QModelIndex&) const {
    return int(rows_.size());
}

int SimpleTableModel::columnCount(const QModelIndex&) const {
    return int(headers_.size());
}

QVariant SimpleTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_.size() || index.column() >= headers_.size())
        return {};
    const Row& row = rows_[index.row()];
    if (role == Qt::DisplayRole) {
        // A row may be shorter than the header: with 13 headers and 5 cells, columns 5 to 12 stay
        // blank.
        if (index.column() >= row.size()) return {};
        // A proxy that sorts by the display role therefore compares text, where "10" comes before
        // "9".
        return row[index.column()].toString();
    }
    if (role == Qt::ForegroundRole && color_fn_) {
        // The function gets this model's row and column, not the position in a sorted or filtered
        // view.
        const std::optional<QString> c = color_fn_(index.row(), index.column());
        if (c && !c->isEmpty()) return QColor(*c);
    }
    return {};
}

QVariant SimpleTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    if (section < 0 || section >= headers_.size()) return {};
    return headers_[section];
}

void SimpleTableModel::set_rows(const QList<Row>& rows) {
    // A reset makes views drop their selection and current row, so callers that want to keep them
    // must restore them afterwards.
    beginResetModel();
    rows_ = rows;
    endResetModel();
}

void SimpleTableModel::add_row(const Row& row) {
    insert_row(int(rows_.size()), row);
}

void SimpleTableModel::insert_row(int i, const Row& row) {
    // Precondition: i lies between 0 and the row count. Nothing checks it here, unlike in
    // remove_row.
    beginInsertRows(QModelIndex(), i, i);
    rows_.insert(i, row);
    endInsertRows();
}

void SimpleTableModel::remove_row(int i) {
    // Leaves before beginRemoveRows, so a bad index announces nothing to the views.
    if (i < 0 || i >= rows_.size()) return;
    beginRemoveRows(QModelIndex(), i, i);
    rows_.removeAt(i);
    endRemoveRows();
}

void SimpleTableModel::retranslate() {
    if (!header_fn_) return;
    QStringList fresh = header_fn_();
    if (fresh.size() != headers_.size()) {
        // A different column count is a new shape, not a relabelling.
        beginResetModel();
        headers_ = std::move(fresh);
        endResetModel();
        return;
    }
    headers_ = std::move(fresh);
    // The last section is clamped to 0 because an empty header would otherwise give -1; 13 headers
    // announce 0 to 12.
    emit headerDataChanged(Qt::Horizontal, 0, qMax(0, int(headers_.size()) - 1));
}

// ---------------------------------------------------------------------------

QTableView* make_table(QWidget* parent) {
    auto* t = new QTableView(parent);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setAlternatingRowColors(true);
    // SimpleTableModel has no sort of its own, so a header click reorders its rows only through a
    // sorting proxy.
    t->setSortingEnabled(true);
    t->setWordWrap(false);
    t->verticalHeader()->setVisible(false);
    t->verticalHeader()->setDefaultSectionSize(24);
    QHeaderView* h = t->horizontalHeader();
    h->setHighlightSections(false);
    h->setSectionResizeMode(QHeaderView::Interactive);
    // Sizing to contents looks at about 50 rows, not the whole logbook.
    h->setResizeContentsPrecision(50);
    return t;
}

void stretch_column(QTableView* table, int column) {
    table->resizeColumnsToContents();
    // A section in stretch mode ignores resizeSection, which fill_width relies on.
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // The view has its final width only once the layout has run.
    QPointer<QTableView> guard(table);
    QTimer::singleShot(0, table, [guard, column] {
        if (guard) fill_width(guard->viewport(), guard->horizontalHeader(), column);
    });
}

QTreeView* make_tree(QWidget* parent) {
    auto* t = new QTreeView(parent);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setAlternatingRowColors(true);
    t->setSortingEnabled(true);
    // Lets the view measure one row and use its height for the others, so rows must not differ in
    // height.
    t->setUniformRowHeights(true);
    t->setExpandsOnDoubleClick(false);
    t->setWordWrap(false);
    QHeaderView* h = t->header();
    h->setHighlightSections(false);
    h->setSectionResizeMode(QHeaderView::Interactive);
    // A tree's header stretches its last section by default, which would use up the spare width
    // before fill_width can give it to the chosen column.
    h->setStretchLastSection(false);
    return t;
}

void stretch_tree_column(QTreeView* tree, int column) {
    if (QAbstractItemModel* m = tree->model()) {
        for (int c = 0; c < m->columnCount(); ++c) tree->resizeColumnToContents(c);
    }
    tree->header()->setSectionResizeMode(QHeaderView::Interactive);
    QPointer<QTreeView> guard(tree);
    QTimer::singleShot(0, tree, [guard, column] {
        if (guard) fill_width(guard->viewport(), guard->header(), column);
    });
}

void fill_width(QWidget* viewport, QHeaderView* header, int column) {
    if (!viewport || !header || column < 0 || column >= header->count()) return;
    int used = 0;
    for (int i = 0; i < header->count(); ++i) {
        if (!header->isSectionHidden(i)) used += header->sectionSize(i);
    }
    const int spare = viewport->width() - used;
    // With a viewport of 600 and sections adding up to 450, a column of 100 grows to 250. If the
    // sections are already wider than the viewport, spare is negative and nothing changes.
    if (spare > 0) header->resizeSection(column, header->sectionSize(column) + spare);
}

void append_plain_line(QTextEdit* view, const QString& text) {
    QString line = text;
    // The pair goes first; replaced one by one, a "\r\n" would become two breaks.
    line.replace(QStringLiteral("\r\n"), QString(QChar::LineSeparator));
    line.replace(QLatin1Char('\n'), QChar::LineSeparator);
    line.replace(QLatin1Char('\r'), QChar::LineSeparator);

    QScrollBar* bar = view->verticalScrollBar();
    // Read before the insert, because the new line raises the maximum and a view at its end would
    // no longer look so.
    const bool at_end = bar->value() >= bar->maximum();
    QTextDocument* doc = view->document();
    QTextCursor cursor(doc);
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    // An empty document already has one block; inserting another would leave a blank first line.
    if (!doc->isEmpty()) cursor.insertBlock();
    cursor.insertText(line, QTextCharFormat());
    cursor.endEditBlock();
    if (at_end) bar->setValue(bar->maximum());
}

}  // namespace ui
