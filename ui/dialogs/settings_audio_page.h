#pragma once
// The Audio page of the preferences: input and output device, end-of-reception tone.
// Devices are kept by number and by name, because numbers move when a USB
// headset is plugged in or out.

#include "app/audio_devices.h"

#include <QSettings>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;

namespace ui {

class AudioPage : public QWidget {
    Q_OBJECT

  public:
    // The lists are filled from devices: "System default" first, then the
    // devices in the library's order.
    explicit AudioPage(const app::audio_devices::DeviceList& devices, QWidget* parent = nullptr);

    void load(const QSettings& settings);
    // audio_in, audio_out with their names (empty for the system default), then
    // audio/roger_beep.
    void save(QSettings& settings) const;

    QComboBox* input_box = nullptr;
    QComboBox* output_box = nullptr;
    QCheckBox* roger_beep_box = nullptr;

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void retranslate();

    QLabel* input_label_ = nullptr;
    QLabel* output_label_ = nullptr;
};

}  // namespace ui
