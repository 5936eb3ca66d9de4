#include "ui/panels/qso_panel.h"

namespace ui {

QsoPanel::QsoPanel(QWidget* parent) : Panel(OBJECT_NAME, parent) {}

void QsoPanel::retranslate() {}
void QsoPanel::set_peer(const QString&) {}
void QsoPanel::set_state(const QString&, const QString&) {}
void QsoPanel::append_log(const QString&) {}
void QsoPanel::set_info(const QString&) {}
void QsoPanel::clear() {}
void QsoPanel::set_active(bool) {}
void QsoPanel::release_ptt() {}
void QsoPanel::set_log_enabled(bool) {}
void QsoPanel::set_clock(Clock clock) {
    clock_ = std::move(clock);
}
void QsoPanel::on_ptt(bool) {}
void QsoPanel::on_tick() {}
void QsoPanel::show_time(qint64, bool) {}
void QsoPanel::send_chat() {}
void QsoPanel::show_idle() {}

}  // namespace ui
