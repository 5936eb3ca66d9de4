// PARLONET_TEST_LABEL(audio)
// The Audio page on the sound library's real device list: the virtual device of
// scripts/with-test-audio (announced with PARLONET_TEST_AUDIO=1). Without it the
// test skips; under CI=true a missing device is a failure.

#include "tests/ui/settings_dialog_fixture.h"

#include "app/audio_devices.h"
#include "ui/dialogs/settings_audio_page.h"

#include <QComboBox>

namespace {

using settings_test::SettingsDialogTest;

// Compares a dialog's two device boxes with the list read directly from the sound library, picks
// the last entry of each and saves. The stored keys are then checked, and a second dialog on the
// same settings must select the same devices, which works only because the first has saved before.
class SettingsDevicesTest : public SettingsDialogTest {
  protected:
    void SetUp() override {
        SettingsDialogTest::SetUp();
        // The base fixture is already set up here, and a non-empty variable lets the test run.
        // FAIL() returns from the function, so the skip below is reached only outside CI.
        if (!qEnvironmentVariableIsEmpty("PARLONET_TEST_AUDIO")) return;
        if (qEnvironmentVariable("CI") == QLatin1String("true"))
            FAIL() << "no test sound device under CI: run the tests through "
                      "scripts/with-test-audio (PARLONET_TEST_AUDIO is not set)";
        GTEST_SKIP() << "no test sound device: run through scripts/with-test-audio";
    }
};

void expect_lists(const QComboBox* box, const QList<app::audio_devices::Device>& devices,
                  const char* what) {
    // The extra row is the system default, at row 0 with the data -1, so device i is found at row
    // i + 1.
    ASSERT_EQ(box->count(), devices.size() + 1) << what;
    EXPECT_EQ(box->itemText(0), QStringLiteral("System default")) << what;
    EXPECT_EQ(box->itemData(0).toInt(), -1) << what;
    for (int i = 0; i < devices.size(); ++i) {
        EXPECT_EQ(box->itemText(i + 1), devices[i].name) << what;
        EXPECT_EQ(box->itemData(i + 1).toInt(), devices[i].index) << what;
    }
}

TEST_F(SettingsDevicesTest, TheLibrarysDevicesAreListedAndSavedByNumberAndName) {
    const auto devices = app::audio_devices::list();
    ASSERT_FALSE(devices.inputs.isEmpty());
    ASSERT_FALSE(devices.outputs.isEmpty());
    const auto& last_in = devices.inputs.last();
    const auto& last_out = devices.outputs.last();
    {
        // The dialog as the window builds it, asking the library itself.
        ui::SettingsDialog d(*settings_, secrets_);
        const ui::AudioPage* a = d.audio_page();
        expect_lists(a->input_box, devices.inputs, "inputs");
        expect_lists(a->output_box, devices.outputs, "outputs");
        EXPECT_EQ(a->input_box->currentIndex(), 0);
        // The last row is a device and never the default, because both lists were found not to be
        // empty.
        a->input_box->setCurrentIndex(a->input_box->count() - 1);
        a->output_box->setCurrentIndex(a->output_box->count() - 1);
        d.save();
    }
    const settings_test::Snapshot s = snapshot();
    EXPECT_EQ(s.value("audio_in"), QString::number(last_in.index));
    EXPECT_EQ(s.value("audio_in_name"), last_in.name);
    EXPECT_EQ(s.value("audio_out"), QString::number(last_out.index));
    EXPECT_EQ(s.value("audio_out_name"), last_out.name);

    // Built from the saved settings alone, so it shows whether number and name lead back to the
    // same device.
    ui::SettingsDialog again(*settings_, secrets_);
    EXPECT_EQ(again.audio_page()->input_box->currentData().toInt(), last_in.index);
    EXPECT_EQ(again.audio_page()->output_box->currentData().toInt(), last_out.index);
}

}  // namespace
