#include "ui/dialogs/settings_dialog.h"

#include "app/secret_store.h"

#include <QTabWidget>
#include <QVBoxLayout>

namespace ui {

SettingsDialog::SettingsDialog(QSettings& settings, app::SecretStore& secrets, QWidget* parent)
    : QDialog(parent), settings_(settings), secrets_(secrets) {
    tabs = new QTabWidget(this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs);
}

QString SettingsDialog::save() {
    return settings_.value(QStringLiteral("language")).toString();
}

void SettingsDialog::accept() {
    QDialog::accept();
}

}  // namespace ui
