/*
 * Shows the input and output device lists with the beep switch and carries the choices between
 * widgets and settings. Each device entry holds its number as item data and its name under a
 * separate role, while entry 0 stands for the system default with number -1. load() matches the
 * stored number and name against these entries, and save() writes both back from the current one.
 */
#include "ui/dialogs/settings_audio_page.h"

#include "app/settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QLabel>

namespace ui {

namespace {

// Qt::UserRole itself is taken by the number that addItem() stores.
constexpr int NAME_ROLE = Qt::UserRole + 1;

const QString KEY_ROGER_BEEP = QStringLiteral("audio/roger_beep");

struct Keys {
    QString index;
    QString name;
};
const Keys INPUT{QStringLiteral("audio_in"), QStringLiteral("audio_in_name")};
const Keys OUTPUT{QStringLiteral("audio_out"), QStringLiteral("audio_out_name")};

void fill(QComboBox* box, const QList<app::audio_devices::Device>& devices) {
    box->addItem(QString(), -1);  // "System default", named by retranslate
    for (const auto& d : devices) {
        box->addItem(d.name, d.index);
        box->setItemData(box->count() - 1, d.name, NAME_ROLE);
    }
}

// Rebuilds the device list from the box, so the page keeps no copy of it. Starting at 1 leaves out
// the system default.
QList<app::audio_devices::Device> listed(const QComboBox* box) {
    QList<app::audio_devices::Device> out;
    for (int i = 1; i < box->count(); ++i) {
        out.append({box->itemData(i).toInt(), box->itemData(i, NAME_ROLE).toString()});
    }
    return out;
}

void select(QComboBox* box, const QSettings& settings, const Keys& keys) {
    const auto choice =
        app::audio_devices::choose_device(app::settings::read_int(settings, keys.index, -1),
                                          settings.value(keys.name).toString(), listed(box));
    // findData() gives -1 when no entry has the chosen number, and max() turns that into entry 0,
    // the system default.
    box->setCurrentIndex(std::max(0, box->findData(choice.index)));
}

void write(QSettings& settings, const QComboBox* box, const Keys& keys) {
    settings.setValue(keys.index, QString::number(box->currentData().toInt()));
    // Entry 0 has no data under NAME_ROLE, so the system default is stored as "-1" with an empty
    // name.
    settings.setValue(keys.name, box->currentData(NAME_ROLE).toString());
}

}  // namespace

AudioPage::AudioPage(const app::audio_devices::DeviceList& devices, QWidget* parent)
    : QWidget(parent) {
    input_box = new QComboBox;
    fill(input_box, devices.inputs);
    output_box = new QComboBox;
    fill(output_box, devices.outputs);
    roger_beep_box = new QCheckBox;
    roger_beep_box->setChecked(true);

    input_label_ = new QLabel;
    output_label_ = new QLabel;
    auto* form = new QFormLayout(this);
    form->addRow(input_label_, input_box);
    form->addRow(output_label_, output_box);
    form->addRow(new QLabel, roger_beep_box);
    // Must follow fill(), since it sets the text of entry 0 in both boxes.
    retranslate();
}

void AudioPage::retranslate() {
    input_label_->setText(tr("Input device"));
    output_label_->setText(tr("Output device"));
    input_box->setItemText(0, tr("System default"));
    output_box->setItemText(0, tr("System default"));
    roger_beep_box->setText(tr("Beep when the other station stops transmitting"));
}

void AudioPage::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

void AudioPage::load(const QSettings& settings) {
    select(input_box, settings, INPUT);
    select(output_box, settings, OUTPUT);
    // A missing flag counts as on, matching the constructor's initial state.
    roger_beep_box->setChecked(app::settings::read_flag(settings, KEY_ROGER_BEEP, true));
}

void AudioPage::save(QSettings& settings) const {
    write(settings, input_box, INPUT);
    write(settings, output_box, OUTPUT);
    app::settings::write_flag(settings, KEY_ROGER_BEEP, roger_beep_box->isChecked());
}

}  // namespace ui
