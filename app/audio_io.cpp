/*
 * Runs one PortAudio input stream and one output stream, and moves samples between their callbacks
 * and the rest of the program. Captured samples are assembled into fixed blocks and offered to the
 * sender, whose own thread passes them to the block callback. Received audio goes the other way:
 * play() queues it, and the output callback decides how much voice may leave the queue, holding
 * back the start of a transmission. start() and stop() are serialised by the lifecycle mutex,
 * which is taken before the API mutex; the callbacks take neither and share levels and counters
 * through atomics.
 */
#include "app/audio_io.h"

#include "app/audio_devices.h"

#include <portaudio.h>
#include <QVarLengthArray>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace app {

namespace {

using Stream = AudioError::Stream;

QString describe(Stream stream, int device, const QString& detail) {
    const QString which = stream == Stream::Input ? QStringLiteral("la entrada de audio")
                                                  : QStringLiteral("la salida de audio");
    const QString dev = device == AudioIO::DEFAULT_DEVICE
                            ? QStringLiteral("dispositivo por defecto (-1)")
                            : QStringLiteral("dispositivo %1").arg(device);
    return QStringLiteral("no se pudo abrir %1 (%2): %3").arg(which, dev, detail);
}

QString pa_text(PaError error) {
    QString text = QString::fromUtf8(Pa_GetErrorText(error));
    // The generic text says little for this code, so the host API's own message is added. It
    // describes the last host error, so it must be fetched before another PortAudio call.
    if (error == paUnanticipatedHostError) {
        const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo();
        if (host && host->errorText && *host->errorText)
            text += QStringLiteral(": ") + QString::fromUtf8(host->errorText);
    }
    return text;
}

// Caller holds the API mutex.
PaStreamParameters stream_parameters(Stream stream, int device) {
    const bool input = stream == Stream::Input;
    PaDeviceIndex index = device;
    if (device == AudioIO::DEFAULT_DEVICE) {
        index = input ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
        if (index == paNoDevice)
            throw AudioError(stream, device, QStringLiteral("no hay dispositivo por defecto"));
    } else if (device < 0 || device >= Pa_GetDeviceCount()) {
        // Checked here: PortAudio gives other meanings to some negative indices.
        throw AudioError(stream, device, pa_text(paInvalidDevice));
    }
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
    if (!info) throw AudioError(stream, device, pa_text(paInvalidDevice));
    if ((input ? info->maxInputChannels : info->maxOutputChannels) < 1)
        throw AudioError(stream, device, pa_text(paInvalidChannelCount));
    PaStreamParameters p{};
    p.device = index;
    p.channelCount = 1;
    p.sampleFormat = paInt16;
    // Input asks for a fixed 0.2 s; output takes the device's own high latency, which favours
    // steady playback over a short delay.
    p.suggestedLatency = input ? AudioIO::TX_LATENCY : info->defaultHighOutputLatency;
    p.hostApiSpecificStreamInfo = nullptr;
    return p;
}

int input_callback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                   PaStreamCallbackFlags flags, void* self) {
    if (input)
        static_cast<AudioIO*>(self)->process_input(static_cast<const std::int16_t*>(input), frames,
                                                   (flags & paInputOverflow) != 0);
    // The stream carries on even when no buffer was given; it ends when close() aborts it, not
    // from here.
    return paContinue;
}

int output_callback(const void*, void* output, unsigned long frames,
                    const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* self) {
    if (output)
        static_cast<AudioIO*>(self)->process_output(static_cast<std::int16_t*>(output), frames);
    return paContinue;
}

}  // namespace

AudioError::AudioError(Stream stream, int device, const QString& detail)
    : core::Error(describe(stream, device, detail)),
      stream_(stream),
      device_(device),
      detail_(detail) {}

// The two stream handles, null while not open. close() skips null handles and clears the others,
// so it also suits a half-finished start and may be repeated.
struct AudioIO::Streams {
    PaStream* input = nullptr;
    PaStream* output = nullptr;

    // Caller holds the API mutex.
    void close() {
        // After Pa_Terminate at exit the handles are gone already.
        if (audio_devices::terminated()) {
            input = output = nullptr;
            return;
        }
        for (PaStream** s : {&input, &output}) {
            if (!*s) continue;
            // Abort, not stop: nothing pending is worth waiting for at hang-up,
            // and a stalled device cannot hold stop() up.
            if (Pa_IsStreamStopped(*s) == 0) Pa_AbortStream(*s);
            Pa_CloseStream(*s);
            *s = nullptr;
        }
    }
};

namespace {

// At 8000 Hz, 0.16 s gives 1280 samples and 0.6 s gives 4800. Zero and negative times give 0,
// which keeps the cast to unsigned valid.
std::uint64_t to_samples(double seconds) {
    return seconds > 0 ? static_cast<std::uint64_t>(std::llround(seconds * AudioIO::RATE)) : 0;
}

}  // namespace

AudioIO::AudioIO(BlockFn on_block, int input_device, int output_device, AudioOptions options)
    : input_device_(input_device), output_device_(output_device), sender_(options.clock) {
    sender_.set_on_block(std::move(on_block));
    playout_.delay = to_samples(options.playout_delay);
    playout_.gap = to_samples(TRANSMISSION_GAP);
    before_fill_ = std::move(options.before_fill);
}

AudioIO::~AudioIO() {
    stop();
}

void AudioIO::set_on_block(BlockFn fn) {
    sender_.set_on_block(std::move(fn));
}

// Opens both streams, starts the sender, then starts the streams. An exception at any step after
// the Undo guard exists unwinds through it.
void AudioIO::start() {
    std::lock_guard life(lifecycle_mutex_);
    if (streams_) return;
    // No callback runs now. Output time starts again from silence; voice
    // still queued from before, or played while stopped, counts as not yet
    // seen, so it begins a transmission and is held like any other.
    {
        // voice_played is not reset, because it is measured against the queue's running count of
        // pushed voice; moving voice_seen back to it makes leftover voice look new.
        Playout& p = playout_;
        p.now = p.last_voice = p.hold_from = 0;
        p.voice_seen = p.voice_played;
        p.in_transmission = p.holding = false;
        p.pending_pads = 0;
        output_samples_.store(0, std::memory_order_relaxed);
    }
    const QString init = audio_devices::initialise();
    if (!init.isEmpty())
        throw AudioError(Stream::Input, input_device_,
                         QStringLiteral("PortAudio no se pudo iniciar: ") + init);

    auto streams = std::make_unique<Streams>();
    // Whatever fails below, nothing stays open or running.
    struct Undo {
        AudioIO* self;
        Streams* streams;
        bool armed = true;
        // Runs before the Streams object is freed, as it was declared later. The streams are
        // closed before the sender stops, so no input callback is left to offer it blocks. The
        // sender may not have been started yet at this point.
        ~Undo() {
            if (!armed) return;
            self->output_open_.store(false);
            {
                std::lock_guard api(audio_devices::api_mutex());
                streams->close();
            }
            self->sender_.stop(STOP_WAIT);
        }
    } undo{this, streams.get()};

    pending_count_ = 0;  // no callback runs yet
    {
        // This scope must end before Undo runs: its destructor locks the same non-recursive mutex,
        // and an exception thrown here releases it first.
        std::lock_guard api(audio_devices::api_mutex());
        if (audio_devices::terminated())
            throw AudioError(Stream::Input, input_device_, pa_text(paNotInitialized));
        const PaStreamParameters in = stream_parameters(Stream::Input, input_device_);
        // Input and output are separate streams, so they can use different devices and a failure
        // can be reported for the right one.
        PaError err = Pa_OpenStream(&streams->input, &in, nullptr, RATE, BLOCK, paNoFlag,
                                    input_callback, this);
        if (err != paNoError) {
            // A failed open leaves no usable handle; null keeps close() from touching it.
            streams->input = nullptr;
            throw AudioError(Stream::Input, input_device_, pa_text(err));
        }
        const PaStreamParameters out = stream_parameters(Stream::Output, output_device_);
        err = Pa_OpenStream(&streams->output, nullptr, &out, RATE, OUT_BLOCK, paNoFlag,
                            output_callback, this);
        if (err != paNoError) {
            streams->output = nullptr;
            throw AudioError(Stream::Output, output_device_, pa_text(err));
        }
    }
    output_open_.store(true);
    // Started before the input stream, so that the first captured blocks already have a consumer.
    sender_.start();
    {
        std::lock_guard api(audio_devices::api_mutex());
        PaError err = Pa_StartStream(streams->input);
        if (err != paNoError) throw AudioError(Stream::Input, input_device_, pa_text(err));
        err = Pa_StartStream(streams->output);
        if (err != paNoError) throw AudioError(Stream::Output, output_device_, pa_text(err));
    }
    // Disarmed only when both streams run; from here stop() is responsible for closing them.
    undo.armed = false;
    streams_ = std::move(streams);
}

void AudioIO::stop() {
    std::lock_guard life(lifecycle_mutex_);
    // Cleared first so that beep() queues no further tone. Closing the streams next ends the
    // callbacks, and only then is the sender stopped, since the input callback uses it.
    output_open_.store(false);
    if (streams_) {
        std::lock_guard api(audio_devices::api_mutex());
        streams_->close();
    }
    streams_.reset();
    sender_.stop(STOP_WAIT);
}

bool AudioIO::running() const {
    std::lock_guard life(lifecycle_mutex_);
    return streams_ != nullptr;
}

void AudioIO::set_ptt(bool on) {
    ptt_.store(on);
}

bool AudioIO::ptt() const {
    return ptt_.load();
}

void AudioIO::play(const QByteArray& pcm) {
    // Two bytes per sample, so 320 bytes give 160 samples; an odd last byte is ignored.
    const auto count = static_cast<std::size_t>(pcm.size() / 2);
    QVarLengthArray<std::int16_t, 1024> samples(static_cast<qsizetype>(count));
    qFromLittleEndian<std::int16_t>(pcm.constData(), static_cast<qsizetype>(count), samples.data());
    // Set before the push, so the meter follows received audio even when the queue drops it.
    rx_level_.store(level({samples.data(), count}), std::memory_order_relaxed);
    output_.push(samples.data(), count);
}

void AudioIO::beep() {
    if (!output_open_.load()) return;
    const auto& tone = roger_tone();
    // A tone, not voice: it plays through a hold and starts no transmission.
    output_.push(tone.data(), tone.size(), OutputQueue::Kind::Tone);
}

double AudioIO::tx_level() const {
    return tx_level_.load(std::memory_order_relaxed);
}

double AudioIO::rx_level() const {
    return rx_level_.load(std::memory_order_relaxed);
}

int AudioIO::tx_lost() const {
    return sender_.lost();
}

long AudioIO::captured_blocks() const {
    return captured_.load(std::memory_order_relaxed);
}

int AudioIO::queued_output() const {
    return output_.size();
}

int AudioIO::underruns() const {
    return underruns_.load(std::memory_order_relaxed);
}

double AudioIO::output_time() const {
    return static_cast<double>(output_samples_.load(std::memory_order_relaxed)) / RATE;
}

double AudioIO::level(std::span<const std::int16_t> samples) {
    if (samples.empty()) return 0.0;
    std::int64_t sum = 0;
    // One square can reach 2^30, so a 32-bit sum would overflow after a few loud samples.
    for (const std::int16_t s : samples) sum += std::int32_t{s} * std::int32_t{s};
    const double rms = std::sqrt(static_cast<double>(sum) / static_cast<double>(samples.size()));
    // Also keeps silence away from log10(0).
    if (rms < 1.0) return 0.0;
    const double db = 20.0 * std::log10(rms / 32768.0);
    // An RMS of about 3277 is a tenth of full scale, -20 dBFS, and reads 22 / 42, about 0.52.
    return std::clamp((db + 42.0) / 42.0, 0.0, 1.0);
}

const std::vector<std::int16_t>& AudioIO::roger_tone() {
    static const std::vector<std::int16_t> tone = [] {
        constexpr int n = RATE * ROGER_MS / 1000;
        constexpr int ramp = n / 10;
        std::vector<std::int16_t> out(n);
        for (int i = 0; i < n; ++i) {
            double x = std::sin(2.0 * std::numbers::pi * ROGER_HZ * i / RATE) * ROGER_GAIN;
            // The ramp is 96 samples, so the factor runs from 0 / 95 to 95 / 95. The fade below
            // mirrors it, reaching 0 at sample 959; starting and ending at zero avoids clicks.
            if (i < ramp) x *= static_cast<double>(i) / (ramp - 1);
            if (i >= n - ramp) x *= static_cast<double>(n - 1 - i) / (ramp - 1);
            // The peak is 0.25 * 32767 = 8191.75, cut to 8191.
            out[i] = static_cast<std::int16_t>(std::trunc(x * 32767.0));
        }
        return out;
    }();
    return tone;
}

void AudioIO::process_input(const std::int16_t* samples, std::size_t count, bool overflow) {
    tx_level_.store(level({samples, count}), std::memory_order_relaxed);
    if (overflow) sender_.count_lost(TxSender::Loss::CaptureOverflow);
    // PortAudio hands over exactly BLOCK frames; assembling keeps any other size right.
    while (count > 0) {
        // With an empty buffer, 1000 samples would complete one block of 640 and leave 360 pending
        // for the next call.
        const std::size_t take = std::min(count, pending_.size() - pending_count_);
        std::memcpy(pending_.data() + pending_count_, samples, take * sizeof(std::int16_t));
        pending_count_ += take;
        samples += take;
        count -= take;
        if (pending_count_ < pending_.size()) break;
        // The next pass overwrites this buffer from the start, so the block has to be offered now.
        // With PTT off or no block callback it still counts as captured, but is discarded without
        // counting as lost.
        pending_count_ = 0;
        captured_.fetch_add(1, std::memory_order_relaxed);
        if (ptt_.load(std::memory_order_relaxed) && sender_.has_on_block() &&
            !sender_.offer(pending_.data()))
            sender_.count_lost(TxSender::Loss::QueueFull);
    }
}

// Decides first, then fills. With the default delay of 1280 samples and callbacks of 160, voice
// first seen at time 0 is held for eight callbacks, while now goes from 0 to 1120, and plays from
// the ninth, when now is 1280.
void AudioIO::process_output(std::int16_t* out, std::size_t count) {
    Playout& p = playout_;
    // Before fill(): all voice counted here is visible to it.
    const std::uint64_t pushed = output_.voice_pushed();
    if (pushed != p.voice_seen) {
        if (!p.in_transmission || p.now - p.last_voice >= p.gap) {
            p.in_transmission = true;
            p.pending_pads = 0;
            // Only from silence: voice of before that is still queued plays on.
            if (p.delay > 0 && p.voice_played == p.voice_seen) {
                // The hold is timed from the first voice; packets that arrive during it join the
                // queue without extending it.
                p.holding = true;
                p.hold_from = p.now;
            }
        } else if (p.pending_pads > 0) {
            // The transmission goes on, so the silence we padded was a gap in it.
            underruns_.fetch_add(p.pending_pads, std::memory_order_relaxed);
            // Already added to the underruns above, so they must not be counted again.
            p.pending_pads = 0;
        }
        p.voice_seen = pushed;
        // The time this callback noticed the voice, not the time of the push, so the gap is
        // measured in device samples.
        p.last_voice = p.now;
    } else if (p.in_transmission && p.now - p.last_voice >= p.gap) {
        // It has ended; the silence after its last voice was its end.
        p.in_transmission = false;
        // With a delay longer than the gap, the transmission can end while still held; clearing
        // the hold lets its queued voice play.
        p.holding = false;
        p.pending_pads = 0;
    }
    if (p.holding && p.now - p.hold_from >= p.delay) p.holding = false;

    // Only the voice decided on above: a push landing since then waits for
    // the next callback, which sees it and can still hold it.
    const std::uint64_t budget = p.holding ? 0 : p.voice_seen - p.voice_played;
    if (before_fill_) before_fill_();
    const OutputQueue::Filled got = output_.fill(out, count, budget);
    p.voice_played += got.voice;
    // Padding is only provisional here, since it may be the end of the transmission. After three
    // short callbacks, new voice within the gap adds 3 underruns; if none comes, the three are
    // dropped.
    if (p.in_transmission && !p.holding && got.samples < count) ++p.pending_pads;
    // Counts the samples asked for, padding included, so time also advances through silence and a
    // hold can run out. It moves after the decisions, which therefore use the time at the start of
    // this block.
    p.now += count;
    output_samples_.store(p.now, std::memory_order_relaxed);
}

}  // namespace app
