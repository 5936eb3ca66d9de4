#pragma once
// The preferences: language, account, network, proxy, sound devices, APRS,
// beacon and spot service on six tabbed pages. Built from the settings store,
// it writes nothing until the window calls save() after OK.

#include "app/audio_devices.h"

#include <QDialog>
#include <QList>
#include <QSettings>
#include <QString>

class QDialogButtonBox;
class QLabel;
class QTabWidget;

namespace app {
class SecretStore;
}

namespace ui {

class AudioPage;
class GeneralPage;

class SettingsDialog : public QDialog {
    Q_OBJECT

  public:
    static constexpr int MIN_WIDTH = 480;

    // What accept() found wrong on a page. A warning keeps the dialog open on
    // its tab; an information box is shown and validation goes on.
    struct Problem {
        enum class Kind { Warning, Information };
        Kind kind = Kind::Warning;
        int tab = -1;  // the page to show; -1 leaves the current one
        QString title;
        QString text;
    };

    SettingsDialog(QSettings& settings, app::SecretStore& secrets, QWidget* parent = nullptr);
    // The same on a given device list instead of the sound library's.
    SettingsDialog(QSettings& settings, app::SecretStore& secrets,
                   const app::audio_devices::DeviceList& devices, QWidget* parent = nullptr);

    // Writes every page to the settings store (passwords to the secret store)
    // and returns the chosen language code.
    QString save();

    // Validates; on the first problem shows its page and a box and stays open.
    void accept() override;

    GeneralPage* general_page() const { return general_; }
    AudioPage* audio_page() const { return audio_; }

    QTabWidget* tabs = nullptr;
    int general_tab = 0;
    int proxy_tab = 1;
    int aprs_tab = 3;
    int beacon_tab = 4;
    int eham_tab = 5;

  protected:
    // What each page of its own has against closing, in the order accept()
    // checks them. The proxy, APRS/beacon and eHamLog pages fill these in.
    virtual QList<Problem> proxy_problems();
    virtual QList<Problem> aprs_problems();
    virtual QList<Problem> ehamlog_problems();
    // A modal message box for the problem.
    virtual void show_problem(const Problem& problem);

    void changeEvent(QEvent* event) override;

  private:
    QWidget* build_proxy();
    QWidget* build_aprs();
    QWidget* build_beacon();
    QWidget* build_ehamlog();
    QWidget* placeholder_page();
    void load_aprs();
    void load_ehamlog();
    void load_proxy();
    void save_aprs();
    void save_ehamlog();
    void save_proxy();
    void retranslate();

    QSettings& settings_;
    app::SecretStore& secrets_;
    GeneralPage* general_ = nullptr;
    AudioPage* audio_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
    QList<QLabel*> placeholders_;
};

}  // namespace ui
