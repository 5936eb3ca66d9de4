#pragma once
// The General page of the preferences: interface language, directory account,
// network and directory server.

#include <QSettings>
#include <QString>
#include <QWidget>
#include <optional>

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace app {
class SecretStore;
}

namespace ui {

// The Tarvo network's choice is shown but cannot be taken while this is false.
inline constexpr bool TARVO_ENABLED = false;

class GeneralPage : public QWidget {
    Q_OBJECT

  public:
    static constexpr int CALLSIGN_MAX = 12;

    explicit GeneralPage(QWidget* parent = nullptr);

    // Fills every field from the store (the password from the secret store, else
    // a clear value an older version left in the file).
    void load(const QSettings& settings, app::SecretStore& secrets);
    // Writes the account fields: callsign, password (to the secret store only),
    // description and server. The language is the frame's to write.
    void save_account(QSettings& settings, app::SecretStore& secrets) const;

    // Refills the server list with the checked network's four servers and selects
    // wanted (else the host shown now) when it is one of them, else the first.
    void fill_servers(const std::optional<QString>& wanted = std::nullopt);

    QString language() const;     // code of the chosen entry
    QString callsign() const;     // trimmed, upper case
    QString password() const;     // as typed
    QString description() const;  // trimmed
    QString server() const;       // the host shown, trimmed

    QComboBox* language_box = nullptr;
    QLineEdit* callsign_edit = nullptr;
    QLineEdit* password_edit = nullptr;
    QLineEdit* description_edit = nullptr;
    QRadioButton* parlonet_button = nullptr;
    QRadioButton* tarvo_button = nullptr;
    QLabel* tarvo_hint = nullptr;
    QComboBox* server_box = nullptr;
    QLabel* credentials_hint = nullptr;

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void retranslate();
    void network_changed();
    void show_tarvo_hint();

    QButtonGroup* network_ = nullptr;
    int tarvo_row_ = -1;
    QLabel* language_label_ = nullptr;
    QLabel* callsign_label_ = nullptr;
    QLabel* password_label_ = nullptr;
    QLabel* description_label_ = nullptr;
    QLabel* network_label_ = nullptr;
    QLabel* server_label_ = nullptr;
};

}  // namespace ui
