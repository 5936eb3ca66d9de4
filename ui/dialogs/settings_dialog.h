#pragma once
// The preferences: language, account, network, proxy, sound devices, APRS,
// beacon and spot service on six tabbed pages. Built from the settings store,
// it writes nothing until the window calls save() after OK.

#include <QDialog>
#include <QSettings>
#include <QString>

class QTabWidget;

namespace app {
class SecretStore;
}

namespace ui {

class SettingsDialog : public QDialog {
    Q_OBJECT

  public:
    SettingsDialog(QSettings& settings, app::SecretStore& secrets, QWidget* parent = nullptr);

    // Writes every page to the settings store (passwords to the secret store)
    // and returns the chosen language code.
    QString save();

    // Validates; on the first problem shows its page and a box and stays open.
    void accept() override;

    QTabWidget* tabs = nullptr;
    int general_tab = 0;
    int proxy_tab = 1;
    int aprs_tab = 3;
    int beacon_tab = 4;
    int eham_tab = 5;

  private:
    QSettings& settings_;
    app::SecretStore& secrets_;
};

}  // namespace ui
