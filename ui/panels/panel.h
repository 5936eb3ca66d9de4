#pragma once
// The base of every dockable panel, the row-list table model most panels use, and
// the helpers that give every table and tree the same look and column sizing.

#include <QAbstractTableModel>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <optional>

class QHeaderView;
class QTableView;
class QTextEdit;
class QTreeView;

namespace ui {

// A dockable panel. The object name is part of the saved layout ("dock_" + name)
// and keys the unread marks, so a panel's name never changes between versions.
class Panel : public QWidget {
    Q_OBJECT

  public:
    static constexpr char OBJECT_NAME[] = "panel";

    explicit Panel(const char* object_name = OBJECT_NAME, QWidget* parent = nullptr);

    QString object_name() const { return object_name_; }

    // The dock title in the current language.
    virtual QString title() const = 0;
    // Re-assigns every visible text in the current language.
    virtual void retranslate() {}

  protected:
    void changeEvent(QEvent* event) override;

  private:
    QString object_name_;
};

// A table over a list of rows, one cell per column. Cells are held as QVariant;
// the display role shows their text form.
class SimpleTableModel : public QAbstractTableModel {
    Q_OBJECT

  public:
    using Row = QVariantList;
    using HeaderFn = std::function<QStringList()>;
    // (row, column) -> colour as text (a palette token, say), or nothing.
    using ColorFn = std::function<std::optional<QString>(int, int)>;

    explicit SimpleTableModel(HeaderFn headers, QList<Row> rows = {}, ColorFn color = {},
                              QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // The model's own list: cells may be changed in place and announced with
    // dataChanged for that row.
    QList<Row>& rows() { return rows_; }
    const QList<Row>& rows() const { return rows_; }

    void set_rows(const QList<Row>& rows);
    void add_row(const Row& row);
    // Before row i; at the end when i is the row count.
    void insert_row(int i, const Row& row);
    // Ignores an index outside the rows.
    void remove_row(int i);
    // Asks the header function again and announces the header change.
    void retranslate();

  private:
    HeaderFn header_fn_;
    QStringList headers_;
    QList<Row> rows_;
    ColorFn color_fn_;
};

// A read-only, single-row-selection, sortable table with interactive columns.
QTableView* make_table(QWidget* parent = nullptr);
// Sizes the columns to their contents, then, once the view has its final width,
// gives the spare width to `column`.
void stretch_column(QTableView* table, int column);

// The tree counterpart of make_table; a double click does not expand.
QTreeView* make_tree(QWidget* parent = nullptr);
void stretch_tree_column(QTreeView* tree, int column);

// Appends one line to a read-only log view as plain text, so markup in it stays
// literal and a line break inside it stays within that line; keeps the view at
// its end when it was there.
void append_plain_line(QTextEdit* view, const QString& text);

// Adds the viewport's spare width to one section; never shrinks anything. Done
// once instead of Qt's stretch mode so the user can still drag every column.
void fill_width(QWidget* viewport, QHeaderView* header, int column);

}  // namespace ui
