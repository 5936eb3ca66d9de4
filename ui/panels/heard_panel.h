#pragma once
// The stations heard transmitting in QSOs, newest first, at most MAX_ROWS; an
// entry becomes a logbook entry with one button or a double click.

#include "ui/panels/panel.h"

#include <QString>

class QLineEdit;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;

namespace ui {

class HeardPanel final : public Panel {
    Q_OBJECT

  public:
    static constexpr char OBJECT_NAME[] = "panel_heard";
    static constexpr int COL_CALL = 0;
    static constexpr int COL_CONFERENCE = 1;
    static constexpr int COL_NODE = 2;
    static constexpr int COL_IP = 3;
    static constexpr int MAX_ROWS = 200;

    explicit HeardPanel(QWidget* parent = nullptr);

    QString title() const override { return tr("Last heard"); }
    void retranslate() override;

    // Records one talker unless it is the newest entry already; an empty
    // callsign records nothing.
    void add_heard(const QString& callsign, const QString& conference = QString(),
                   const QString& node = QString(), const QString& ip = QString());

    SimpleTableModel* model() const { return model_; }
    QSortFilterProxyModel* proxy() const { return proxy_; }
    QTableView* table() const { return table_; }
    QLineEdit* filter() const { return filter_; }
    QPushButton* add_button() const { return add_; }

  signals:
    void addToLog(const QString& callsign, const QString& comment);

  private:
    void add_current_to_log();

    SimpleTableModel* model_ = nullptr;
    QSortFilterProxyModel* proxy_ = nullptr;
    QTableView* table_ = nullptr;
    QLineEdit* filter_ = nullptr;
    QPushButton* add_ = nullptr;
    bool sized_ = false;
};

}  // namespace ui
