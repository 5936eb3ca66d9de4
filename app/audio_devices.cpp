/*
 * Starts PortAudio once for the whole process, lists its devices and matches a stored device
 * choice against such a list. list() goes through initialise() first, then queries the library
 * under the API mutex. At process exit a flag is raised before the library is terminated, so code
 * that gets the mutex later can tell that it must not call PortAudio. choose_device() makes no
 * library call and works just on the list it is given.
 */
#include "app/audio_devices.h"

#include <portaudio.h>
#include <QCoreApplication>
#include <QRegularExpression>
#include <algorithm>
#include <atomic>

namespace app::audio_devices {

namespace {

std::atomic<bool> g_terminated{false};

struct Session {
    PaError error;
    Session() : error(Pa_Initialize()) {}
    ~Session() {
        // A failed Pa_Initialize must not be paired with Pa_Terminate.
        if (error != paNoError) return;
        std::lock_guard lock(api_mutex());
        // Raised under the mutex, before terminating: a thread that was waiting for the lock finds
        // the flag set once it gets in.
        g_terminated.store(true);
        Pa_Terminate();
    }
};

}  // namespace

std::mutex& api_mutex() {
    static std::mutex m;
    return m;
}

QString initialise() {
    // Built after api_mutex(), so destroyed before it at exit.
    (void)api_mutex();
    // The static makes concurrent first callers wait for one construction; a failure is kept, not
    // retried.
    static const Session session;
    if (session.error == paNoError) return {};
    return QString::fromUtf8(Pa_GetErrorText(session.error));
}

bool terminated() {
    return g_terminated.load();
}

DeviceList list() {
    DeviceList out;
    if (!initialise().isEmpty()) return out;
    std::lock_guard lock(api_mutex());
    // The lock was not held when initialise() returned, so exit may have terminated the library in
    // between.
    if (terminated()) return out;
    const int count = Pa_GetDeviceCount();
    if (count < 0) return out;
    for (int i = 0; i < count; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        // Gives up the whole list rather than return part of it.
        if (!info) return {};
        const QString name = QString::fromUtf8(info->name ? info->name : "");
        if (info->maxInputChannels > 0) out.inputs.append(Device{i, name});
        if (info->maxOutputChannels > 0) out.outputs.append(Device{i, name});
    }
    return out;
}

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("app::audio_devices", text);
}

// ALSA names a device after its card, "USB Audio Device: - (hw:1,0)", and the
// card number is what moves when devices come and go; without it the name
// still tells the device.
QString without_card_number(const QString& name) {
    static const QRegularExpression card(QStringLiteral("\\s*\\(hw:\\d+,\\d+\\)\\s*$"));
    return QString(name).remove(card);
}

}  // namespace

Choice choose_device(int stored_index, const QString& stored_name, const QList<Device>& devices) {
    if (stored_index < 0) return {};
    const auto at = std::find_if(devices.begin(), devices.end(),
                                 [&](const Device& d) { return d.index == stored_index; });
    if (stored_name.isEmpty()) {
        if (at != devices.end()) return {stored_index, {}};
        return {-1,
                tr("Sound device %1 is not present; using the system default.").arg(stored_index)};
    }
    if (at != devices.end() && at->name == stored_name) return {stored_index, {}};
    auto named = std::find_if(devices.begin(), devices.end(),
                              [&](const Device& d) { return d.name == stored_name; });
    if (named == devices.end()) {
        // The same device on another card number.
        const QString base = without_card_number(stored_name);
        // The stored number is tried first, so with two cards of the same model it wins while it
        // still fits, and no note is made.
        if (at != devices.end() && without_card_number(at->name) == base) return {stored_index, {}};
        // Otherwise the first match in list order: "USB: - (hw:1,0)" finds "USB: - (hw:2,0)", as
        // both reduce to "USB: -".
        named = std::find_if(devices.begin(), devices.end(),
                             [&](const Device& d) { return without_card_number(d.name) == base; });
    }
    if (named != devices.end()) {
        return {named->index, tr("Sound device \"%1\" is now number %2 (was %3); using it.")
                                  .arg(named->name)
                                  .arg(named->index)
                                  .arg(stored_index)};
    }
    return {-1,
            tr("Sound device \"%1\" is not present; using the system default.").arg(stored_name)};
}

}  // namespace app::audio_devices
