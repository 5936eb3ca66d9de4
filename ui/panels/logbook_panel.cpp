#include "ui/panels/logbook_panel.h"

namespace ui {

LogbookPanel::LogbookPanel(QWidget* parent) : Panel(OBJECT_NAME, parent) {}
LogbookPanel::~LogbookPanel() = default;

void LogbookPanel::set_callsign(const QString&) {}
bool LogbookPanel::open_db(const QString&) {
    return false;
}
void LogbookPanel::new_db() {}
void LogbookPanel::open_db_dialog() {}
void LogbookPanel::save_copy_as() {}
void LogbookPanel::import_adif() {}
void LogbookPanel::export_adif() {}
void LogbookPanel::clear_all() {}
void LogbookPanel::add_qso(const QString&, const QString&) {}
void LogbookPanel::log_contact(const QString&, const QDateTime&) {}

}  // namespace ui
