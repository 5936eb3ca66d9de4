#pragma once
// A preferences dialog on an INI file in a temporary folder and an in-memory
// secret store, with a snapshot of the file to compare what saving changed.

#include "app/secret_store.h"
#include "tests/support/gui_app.h"
#include "ui/dialogs/settings_dialog.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QKeyEvent>
#include <QMap>
#include <QSettings>
#include <QTemporaryDir>
#include <memory>

namespace settings_test {

using Snapshot = QMap<QString, QString>;

// Four sound devices in the library's numbering: two inputs, three outputs.
inline app::audio_devices::DeviceList four_devices() {
    app::audio_devices::DeviceList d;
    d.inputs = {{0, QStringLiteral("HDA Intel PCH: ALC892 Analog")},
                {2, QStringLiteral("USB Headset: Audio")}};
    d.outputs = {{0, QStringLiteral("HDA Intel PCH: ALC892 Analog")},
                 {1, QStringLiteral("HDA Intel PCH: HDMI 0")},
                 {3, QStringLiteral("USB Headset: Audio")}};
    return d;
}

class SettingsDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        support::gui_app();
        ASSERT_TRUE(dir_.isValid());
        settings_ = std::make_unique<QSettings>(path(), QSettings::IniFormat);
    }

    QString path() const { return dir_.filePath(QStringLiteral("parlonet-py.conf")); }

    void store(const Snapshot& values) {
        for (auto it = values.begin(); it != values.end(); ++it) settings_->setValue(it.key(), *it);
        settings_->sync();
    }

    // Every key and value as a fresh reader of the file sees them.
    Snapshot snapshot() {
        settings_->sync();
        QSettings file(path(), QSettings::IniFormat);
        Snapshot out;
        for (const QString& key : file.allKeys()) out[key] = file.value(key).toString();
        return out;
    }

    std::unique_ptr<ui::SettingsDialog> make(
        const app::audio_devices::DeviceList& devices = four_devices()) {
        return std::make_unique<ui::SettingsDialog>(*settings_, secrets_, devices);
    }

    QTemporaryDir dir_;
    std::unique_ptr<QSettings> settings_;
    app::MemorySecretStore secrets_;
};

// Types text into the focused-to-be widget key by key, as a user does.
inline void type(QWidget* target, const QString& text) {
    for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(target, &release);
    }
}

}  // namespace settings_test
