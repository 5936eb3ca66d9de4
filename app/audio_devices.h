#pragma once
// The audio library's side that is not a stream: starting it once per process,
// and the list of sound devices for the preferences.

#include <QList>
#include <QString>
#include <mutex>

namespace app::audio_devices {

struct Device {
    int index = -1;  // position in the audio library's device list
    QString name;
};

struct DeviceList {
    QList<Device> inputs;   // devices with at least one input channel
    QList<Device> outputs;  // devices with at least one output channel
};

// Inputs and outputs in the library's order; both empty when the library
// cannot be started or queried.
DeviceList list();

// Which device to open for a stored choice. Device numbers move when a USB
// headset comes or goes, so the name kept beside the number decides: the stored
// number while it still names that device, else the device of that name, else the
// system default. A choice stored without a name keeps its number while it exists.
struct Choice {
    int index = -1;  // -1: the system default
    QString note;    // for the log when another device than the stored number is used
};
Choice choose_device(int stored_index, const QString& stored_name, const QList<Device>& devices);

// Starts PortAudio on first use, from whichever thread comes first, and
// terminates it at process exit. Empty on success, else the library's text
// (the same on every later call).
QString initialise();

// True once PortAudio has been terminated at exit: streams are gone then.
bool terminated();

// PortAudio's calls outside the stream callbacks are not safe from several
// threads at once; every such call is made holding this. The callbacks never take it.
std::mutex& api_mutex();

}  // namespace app::audio_devices
