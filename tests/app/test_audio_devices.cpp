// The choice of the sound device to open from the stored number and name, when
// the library's numbering has moved since the preferences were saved.

#include "app/audio_devices.h"

#include <gtest/gtest.h>

namespace {

using app::audio_devices::choose_device;
using app::audio_devices::Device;

// The list before a USB headset was plugged in, and after: the headset took
// number 1 and pushed the built-in device and the monitor one place up.
const QList<Device> BEFORE = {{0, "HDA Intel PCH: ALC892 Analog"}, {1, "Monitor of Null Output"}};
const QList<Device> AFTER = {
    {0, "HDA Intel PCH: ALC892 Analog"}, {1, "USB Headset: Audio"}, {2, "Monitor of Null Output"}};

TEST(ChooseDevice, FollowsTheStoredNameWhenTheNumberMoved) {
    struct Case {
        const char* what;
        int index;
        QString name;
        QList<Device> devices;
        int chosen;
        bool noted;       // a note is given
        QString in_note;  // and names this
    };
    const Case cases[] = {
        {"system default", -1, "", AFTER, -1, false, ""},
        {"system default even with a stale name", -1, "USB Headset: Audio", AFTER, -1, false, ""},
        {"number still names the device", 1, "Monitor of Null Output", BEFORE, 1, false, ""},
        {"number moved: the name wins", 1, "Monitor of Null Output", AFTER, 2, true, "2"},
        {"headset unplugged: its name moves it back", 2, "Monitor of Null Output", BEFORE, 1, true,
         "Monitor of Null Output"},
        {"named device gone, number taken by another", 1, "USB Headset: Audio", BEFORE, -1, true,
         "USB Headset: Audio"},
        {"named device gone, number gone", 7, "USB Headset: Audio", BEFORE, -1, true,
         "USB Headset: Audio"},
        {"no name kept: the number while it exists", 1, "", AFTER, 1, false, ""},
        {"no name kept, number gone", 7, "", BEFORE, -1, true, "7"},
        {"no devices at all",
         0,
         "HDA Intel PCH: ALC892 Analog",
         {},
         -1,
         true,
         "HDA Intel PCH: ALC892 Analog"},
        // Names are compared exactly: another model of the same maker is another device.
        {"names differ in case only", 1, "usb headset: audio", AFTER, -1, true, ""},
        // ALSA puts the card number in the name, and that is what moves.
        {"card renumbered, same device number",
         1,
         "USB Audio Device: - (hw:1,0)",
         {{0, "HDA Intel PCH: ALC892 Analog (hw:0,0)"}, {1, "USB Audio Device: - (hw:2,0)"}},
         1,
         false,
         ""},
        {"card renumbered and device moved",
         1,
         "USB Audio Device: - (hw:1,0)",
         {{0, "HDA Intel PCH: ALC892 Analog (hw:0,0)"},
          {1, "Monitor of Null Output"},
          {2, "USB Audio Device: - (hw:2,0)"}},
         2,
         true,
         "USB Audio Device: - (hw:2,0)"},
        {"another card's device at the number",
         1,
         "USB Audio Device: - (hw:1,0)",
         {{0, "HDA Intel PCH: ALC892 Analog (hw:0,0)"}, {1, "HDMI: 0 (hw:1,3)"}},
         -1,
         true,
         "USB Audio Device"},
    };
    for (const Case& c : cases) {
        const auto choice = choose_device(c.index, c.name, c.devices);
        EXPECT_EQ(choice.index, c.chosen) << c.what;
        EXPECT_EQ(!choice.note.isEmpty(), c.noted) << c.what << ": " << choice.note.toStdString();
        EXPECT_TRUE(choice.note.contains(c.in_note)) << c.what << ": " << choice.note.toStdString();
    }
}

TEST(ChooseDevice, TheNoteSaysWhichDeviceIsUsed) {
    const auto moved = choose_device(1, "Monitor of Null Output", AFTER);
    EXPECT_TRUE(moved.note.contains("Monitor of Null Output")) << moved.note.toStdString();
    EXPECT_TRUE(moved.note.contains('2')) << moved.note.toStdString();
    const auto gone = choose_device(1, "USB Headset: Audio", BEFORE);
    EXPECT_TRUE(gone.note.contains("system default")) << gone.note.toStdString();
    // The device now at the stored number is not the one used, so it is not named.
    EXPECT_FALSE(gone.note.contains("Monitor")) << gone.note.toStdString();
}

}  // namespace
