#include "ui/flows/qso_flow.h"

#include "app/audio_io.h"
#include "app/settings.h"
#include "core/errors.h"
#include "core/qso_packets.h"
#include "ui/flows/call_notice.h"
#include "ui/flows/ptt_keys.h"
#include "ui/main_window.h"
#include "ui/message_box.h"
#include "ui/panels/heard_panel.h"
#include "ui/panels/levels_panel.h"
#include "ui/panels/log_panel.h"
#include "ui/panels/logbook_panel.h"
#include "ui/panels/qso_panel.h"
#include "ui/theme/palette.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <utility>

namespace ui {

namespace {

const QString KEY_ROGER_BEEP = QStringLiteral("audio/roger_beep");

qint64 steady_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A caller without a name is known by its address, which is no callsign to log.
bool is_address(const QString& text, const QString& ip) {
    if (text.compare(ip, Qt::CaseInsensitive) == 0) return true;
    static const QRegularExpression ipv4(QStringLiteral("^\\d{1,3}(\\.\\d{1,3}){3}$"));
    static const QRegularExpression ipv6(QStringLiteral("^[0-9A-Fa-f]*(:[0-9A-Fa-f]*){2,7}$"));
    return ipv4.match(text).hasMatch() || ipv6.match(text).hasMatch();
}

QString state_color(const QString& state) {
    if (state == QLatin1String(core::Qso::CONNECTED)) return QString::fromLatin1(theme::OK);
    if (state == QLatin1String(core::Qso::DISCONNECTED))
        return QString::fromLatin1(theme::TEXT_DIM);
    return QString::fromLatin1(theme::WARN);
}

}  // namespace

// The way from the session's threads to the flow. Once the flow is gone (or
// shut down) nothing passes any more; the session may live on for its grace
// period without reaching freed memory.
struct QsoFlow::Relay {
    std::mutex mutex;
    QsoFlow* flow = nullptr;
    QThread* gui = nullptr;

    // Runs fn on the GUI thread while session `gen` is the flow's current one:
    // at once when already there (reports from inside connect, accept and
    // disconnect), else queued.
    static void deliver(const std::shared_ptr<Relay>& relay, quint64 gen,
                        std::function<void(QsoFlow&)> fn) {
        if (QThread::currentThread() == relay->gui) {
            QsoFlow* f = nullptr;
            {
                std::lock_guard lock(relay->mutex);
                f = relay->flow;
            }
            if (f && f->generation_ == gen) fn(*f);
            return;
        }
        std::lock_guard lock(relay->mutex);
        QsoFlow* f = relay->flow;
        if (!f) return;
        // Dropped by Qt if the flow goes before the event is delivered.
        QMetaObject::invokeMethod(
            f,
            [f, gen, fn = std::move(fn)] {
                if (!f->shut_down_ && f->generation_ == gen) fn(*f);
            },
            Qt::QueuedConnection);
    }
};

// Received audio on the session's receive thread: the time of the last frame
// for the meter timer, and the frame for the sound devices while they exist.
struct QsoFlow::RxSink {
    std::function<qint64()> clock;
    std::atomic<qint64> last_audio{0};  // 0: none yet
    std::mutex mutex;                   // held across play(), which never waits
    std::shared_ptr<app::AudioIO> audio;

    void play(const QByteArray& pcm) {
        last_audio.store(std::max<qint64>(1, clock()));
        std::lock_guard lock(mutex);
        if (audio) audio->play(pcm);
    }
    std::shared_ptr<app::AudioIO> take_audio() {
        std::lock_guard lock(mutex);
        return std::move(audio);
    }
};

const QRegularExpression& QsoFlow::talker_re() {
    // Line by line: optional blanks, "->", optional blanks, then one to three
    // letters or digits, a digit, and any further letters, digits, "-" or "/".
    static const QRegularExpression re(
        QStringLiteral("^[^\\S\\n]*->[^\\S\\n]*([A-Z0-9]{1,3}[0-9][A-Z0-9/-]*)"),
        QRegularExpression::MultilineOption);
    return re;
}

QsoFlow::QsoFlow(MainWindow& window)
    : QObject(&window), w_(window), relay_(std::make_shared<Relay>()) {
    relay_->flow = this;
    relay_->gui = thread();
    meter_ = new QTimer(this);
    meter_->setInterval(timings_.meter_ms);
    connect(meter_, &QTimer::timeout, this, &QsoFlow::update_meters);

    // Queued even when emitted on this thread: the transport's handler emits it
    // with the relay's lock held, and opening a QSO takes that lock.
    connect(this, &QsoFlow::incomingCall, this, &QsoFlow::on_incoming, Qt::QueuedConnection);
    connect(this, &QsoFlow::qsoState, this, &QsoFlow::on_qso_state);
    connect(this, &QsoFlow::qsoInfo, this, &QsoFlow::on_qso_info);
    connect(this, &QsoFlow::qsoChat, w_.qso_panel(), &QsoPanel::append_log);
    connect(this, &QsoFlow::qsoReject, this, &QsoFlow::on_qso_reject);
    connect(w_.qso_panel(), &QsoPanel::logRequested, this, &QsoFlow::log_contact);

    ptt_keys_ = new PttKeys(
        &w_, w_.qso_panel()->ptt_button(),
        [this] { return session_ && session_->state() == QLatin1String(core::Qso::CONNECTED); },
        this);
    call_notice_ = new CallNotice(&w_, this);
}

QsoFlow::~QsoFlow() {
    {
        std::lock_guard lock(relay_->mutex);
        relay_->flow = nullptr;
    }
    shut_down_ = true;
    drop_audio();
    if (auto s = std::move(session_)) s->disconnect();
}

void QsoFlow::set_timings(const QsoFlowTimings& t) {
    timings_ = t;
    meter_->setInterval(t.meter_ms);
}

void QsoFlow::set_hooks(QsoFlowHooks hooks) {
    hooks_ = std::move(hooks);
}

qint64 QsoFlow::now() const {
    return hooks_.clock ? hooks_.clock() : steady_ms();
}

QsoSeam QsoFlow::seam() {
    QsoSeam s;
    s.is_open = [this] { return is_open(); };
    s.ask_disconnect = [this] { return confirm_disconnect(); };
    s.stop = [this] { stop_qso(); };
    // The transport may outlive the flow by a moment; the relay knows.
    std::shared_ptr<Relay> relay = relay_;
    s.on_incoming = [relay](const QString& address, const QByteArray& datagram) {
        std::lock_guard lock(relay->mutex);
        if (relay->flow) relay->flow->dispatch_incoming(address, datagram);
    };
    return s;
}

QString QsoFlow::current_peer_name() const {
    if (!peer_.callsign.isEmpty()) return peer_.callsign;
    if (!peer_.ip.isEmpty()) return peer_.ip;
    return tr("another station");
}

bool QsoFlow::ask(const QString& title, const QString& text) {
    if (hooks_.ask) return hooks_.ask(title, text);
    QMessageBox* box = plain_box(&w_, QMessageBox::Question, title, text);
    box->setObjectName(QStringLiteral("qso_question"));
    box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box->setDefaultButton(QMessageBox::No);
    return box->exec() == QMessageBox::Yes;
}

bool QsoFlow::confirm_switch(const QString& target) {
    const QString current = current_peer_name();
    const QString text =
        tr("You are connected to %1.").arg(current) + QStringLiteral("\n\n") +
        tr("Parlonet allows only one connection at a time: to call %1 the current one has to be "
           "dropped.")
            .arg(target) +
        QStringLiteral("\n\n") + tr("Disconnect from %1 and call %2?").arg(current, target);
    return ask(tr("Already connected"), text);
}

bool QsoFlow::confirm_disconnect() {
    const QString current = current_peer_name();
    const QString text = tr("You are connected to %1.").arg(current) + QStringLiteral("\n\n") +
                         tr("Disconnecting will drop that connection.") + QStringLiteral("\n\n") +
                         tr("Continue?");
    return ask(tr("Disconnect"), text);
}

// ---------------------------------------------------------------------------
// Incoming calls

void QsoFlow::dispatch_incoming(const QString& address, const QByteArray& datagram) {
    namespace pk = core::qso_packets;
    if (!pk::is_sdes(datagram)) return;
    const QString name = pk::parse_sdes_item(datagram, pk::SDES_NAME).value_or(QString()).trimmed();
    const QString callsign =
        name.isEmpty() ? address : name.split(QRegularExpression(QStringLiteral("\\s+"))).first();
    // Queued: this runs on a transport thread.
    emit incomingCall(address, callsign);
}

void QsoFlow::on_incoming(const QString& address, const QString& callsign) {
    if (shut_down_) return;
    const QString label = callsign.isEmpty() ? address : callsign;
    if (session_) {
        const QString current = current_peer_name();
        w_.log_panel()->append(
            tr("[call from %1 rejected: already connected to %2]").arg(label, current));
        w_.show_status(
            [label] { return tr("Call from %1 rejected: already connected").arg(label); });
        return;
    }
    // A call that arrives after the link went down, or while it goes, has
    // nobody to answer it.
    if (!w_.directory_session()->can_call()) return;
    // A caller whose call could not be taken just now is not tried again at
    // every repeat of its call: opening the sound devices takes a while.
    const qint64 t = now();
    for (auto it = refused_.begin(); it != refused_.end();)
        it = t - it.value() >= timings_.refused_forget_ms ? refused_.erase(it) : std::next(it);
    if (auto it = refused_.constFind(label);
        it != refused_.constEnd() && t - it.value() < timings_.refused_retry_ms)
        return;
    const Peer peer{callsign.toUpper(), QString(), address};
    const QString peer_label = QStringLiteral("%1 @ %2").arg(label, address);
    const quint64 opened = generation_ + 1;
    if (!open_qso(address, Side::Answering, peer, QString(), peer_label,
                  tr("[incoming call from %1]").arg(label), label))
        return;
    // The QSO may already have ended inside accept().
    if (session_ && generation_ == opened) call_notice_->incoming_call(label);
}

// ---------------------------------------------------------------------------
// Calling

void QsoFlow::start_qso(const core::Station& station) {
    if (shut_down_) return;
    if (!w_.directory_session()->can_call()) {
        w_.show_status([] { return tr("Connect to the directory before starting a QSO"); });
        return;
    }
    if (session_) {
        const quint64 asked_about = generation_;
        if (!confirm_switch(station.callsign)) return;
        // The question ran the event loop: the QSO may have ended, another may
        // have opened, the link may have gone. Only the QSO asked about is dropped.
        if (session_ && generation_ == asked_about) stop_qso();
        if (shut_down_) return;
        if (!w_.directory_session()->can_call()) {
            w_.show_status([] { return tr("Connect to the directory before starting a QSO"); });
            return;
        }
    }
    const QString conference =
        station.kind() == QLatin1String("conference") ? station.callsign : QString();
    const Peer peer{station.callsign.toUpper(), QString::number(station.node), station.ip};
    const QString label = QStringLiteral("%1 (%2) @ %3")
                              .arg(station.callsign, QString::number(station.node), station.ip);
    open_qso(station.ip, Side::Calling, peer, conference, label,
             tr("[calling %1…]").arg(station.callsign), QString());
}

// ---------------------------------------------------------------------------
// Opening

QString QsoFlow::device_failure_text(const app::AudioError& e,
                                     const app::audio_devices::DeviceList& devices) {
    const bool input = e.stream() == app::AudioError::Stream::Input;
    QString device;
    if (e.device() < 0) {
        device = tr("system default");
    } else {
        for (const auto& d : input ? devices.inputs : devices.outputs)
            if (d.index == e.device()) device = d.name;
        if (device.isEmpty()) device = tr("number %1").arg(e.device());
    }
    return input ? tr("The input device (%1) could not be opened: %2").arg(device, e.detail())
                 : tr("The output device (%1) could not be opened: %2").arg(device, e.detail());
}

std::unique_ptr<app::AudioIO> QsoFlow::open_audio(QString* failure) {
    namespace ad = app::audio_devices;
    const QSettings& s = w_.settings();
    const ad::DeviceList list = hooks_.devices ? hooks_.devices() : ad::list();
    const ad::Choice in =
        ad::choose_device(app::settings::read_int(s, QStringLiteral("audio_in"), -1),
                          s.value(QStringLiteral("audio_in_name")).toString(), list.inputs);
    const ad::Choice out =
        ad::choose_device(app::settings::read_int(s, QStringLiteral("audio_out"), -1),
                          s.value(QStringLiteral("audio_out_name")).toString(), list.outputs);
    for (const QString& note : {in.note, out.note})
        if (!note.isEmpty()) w_.log_panel()->append(QStringLiteral("[%1]").arg(note));

    auto audio = std::make_unique<app::AudioIO>(app::AudioIO::BlockFn{}, in.index, out.index);
    try {
        audio->start();
        return audio;
    } catch (const app::AudioError& e) {
        *failure = device_failure_text(e, list);
    } catch (const std::exception& e) {
        *failure = QString::fromUtf8(e.what());
    }
    return nullptr;
}

bool QsoFlow::open_qso(const QString& address, Side side, const Peer& peer,
                       const QString& conference, const QString& label, const QString& note,
                       const QString& refused_key) {
    if (session_) {
        const QString current = current_peer_name();
        w_.show_status([current] { return tr("Already connected to %1").arg(current); });
        return false;
    }
    if (!w_.directory_session()->can_call()) return false;
    const std::shared_ptr<core::Transport> transport = w_.directory_session()->transport();

    // The sound devices first: without them there is no QSO, and the peer is
    // sent nothing at all.
    QString failure;
    std::shared_ptr<app::AudioIO> audio = open_audio(&failure);
    if (!audio) {
        if (side == Side::Answering) {
            // The caller repeats its call every second; one line per caller.
            const bool known = refused_.contains(refused_key);
            refused_.insert(refused_key, now());
            if (!known)
                w_.log_panel()->append(
                    tr("[call from %1 not accepted: %2]").arg(refused_key, failure));
            return false;
        }
        w_.log_panel()->append(
            tr("[%1 — no QSO was started; choose the sound devices in Preferences → Audio]")
                .arg(failure));
        w_.show_status([failure] { return failure; });
        QMessageBox* box =
            plain_box(&w_, QMessageBox::Warning, tr("Sound devices"), failure,
                      tr("No QSO was started. Choose the sound devices in Preferences → Audio."));
        box->setObjectName(QStringLiteral("audio_warning"));
        box->open();
        return false;
    }

    const quint64 gen = generation_ + 1;
    auto sink = std::make_shared<RxSink>();
    sink->clock = hooks_.clock ? hooks_.clock : steady_ms;
    sink->audio = audio;

    std::shared_ptr<Relay> relay = relay_;
    core::QsoCallbacks cb;
    cb.on_audio = [sink](const QByteArray& pcm) { sink->play(pcm); };
    cb.on_info = [relay, gen](const QString& text) {
        Relay::deliver(relay, gen, [text](QsoFlow& f) { emit f.qsoInfo(text); });
    };
    cb.on_chat = [relay, gen](const QString& text) {
        Relay::deliver(relay, gen, [text](QsoFlow& f) { emit f.qsoChat(text); });
    };
    cb.on_state = [relay, gen](const QString& state) {
        Relay::deliver(relay, gen, [state](QsoFlow& f) { emit f.qsoState(state); });
    };
    cb.on_reject = [relay, gen](int n, int total) {
        Relay::deliver(relay, gen, [n, total](QsoFlow& f) { emit f.qsoReject(n, total); });
    };

    const LocalStation local = w_.directory_session()->local_station();
    std::shared_ptr<core::Qso> session;
    try {
        session = core::Qso::create(local.callsign, local.name, address, local.name, std::move(cb),
                                    transport, timings_.session);
    } catch (const std::exception& e) {
        audio->stop();
        const QString why = QString::fromUtf8(e.what());
        w_.log_panel()->append(tr("[The QSO could not be started: %1]").arg(why));
        w_.show_status([why] { return tr("The QSO could not be started: %1").arg(why); });
        return false;
    }

    generation_ = gen;
    session_ = session;
    audio_ = audio;
    sink_ = sink;
    peer_ = peer;
    conference_ = conference;
    last_info_.clear();
    rejected_ = false;
    receiving_ = false;
    logged_ = false;
    disc_reported_ = false;
    refused_.clear();

    // The sender thread holds the session only while it sends a block.
    std::weak_ptr<core::Qso> weak = session;
    audio->set_on_block([weak](const QByteArray& block) {
        if (auto q = weak.lock()) q->send_audio_block(block);
    });
    meter_->start();

    QsoPanel* panel = w_.qso_panel();
    panel->clear();
    panel->set_peer(label);
    w_.log_panel()->append(note);
    panel->set_active(true);
    w_.show_dock(panel);
    // Loggable once it connects; until then "Log this contact" keeps the last one.
    opening_call_ = is_address(peer.callsign, address) ? QString() : peer.callsign;
    opening_start_ = QDateTime::currentDateTimeUtc();

    // May report "conn" (and, should the send fail, more) right here.
    if (side == Side::Answering)
        session->accept();
    else
        session->connect();
    return true;
}

// ---------------------------------------------------------------------------
// During the QSO

qint64 QsoFlow::last_audio() const {
    return sink_ ? sink_->last_audio.load() : 0;
}

void QsoFlow::update_meters() {
    if (!session_) return;
    const qint64 t = now();
    const qint64 last = sink_ ? sink_->last_audio.load() : 0;
    const auto younger = [&](int ms) { return last != 0 && t - last < ms; };

    if (audio_) {
        const double rx = younger(timings_.rx_hold_ms) ? audio_->rx_level() : 0.0;
        w_.levels_panel()->set_levels(rx, audio_->tx_level(), audio_->ptt());
    }

    // Heard list, direct QSOs: once per transmission of the peer.
    if (!younger(timings_.rx_gap_ms)) {
        logged_ = false;
    } else if (!logged_ && conference_.isEmpty()) {
        logged_ = true;
        const QString local = w_.directory_session()->local_station().callsign;
        if (!peer_.callsign.isEmpty() && peer_.callsign != local)
            w_.heard_panel()->add_heard(peer_.callsign, QString(), peer_.node, peer_.ip);
    }

    // End-of-reception tone, local only.
    const bool receiving = younger(timings_.roger_gap_ms);
    if (receiving != receiving_) {
        receiving_ = receiving;
        if (!receiving && audio_ && app::settings::read_flag(w_.settings(), KEY_ROGER_BEEP, true)) {
            audio_->beep();
            ++beeps_;
        }
    }
}

void QsoFlow::on_ptt(bool on) {
    if (audio_ && session_ && session_->state() == QLatin1String(core::Qso::CONNECTED)) {
        audio_->set_ptt(on);
    } else if (on) {
        // No transmission before the connection stands.
        w_.qso_panel()->release_ptt();
    }
}

void QsoFlow::send_chat(const QString& text) {
    if (!session_ || session_->state() != QLatin1String(core::Qso::CONNECTED)) return;
    try {
        session_->send_chat(text);
    } catch (const core::Error& e) {
        w_.log_panel()->append(tr("[chat not sent: %1]").arg(QString::fromUtf8(e.what())));
        return;
    }
    w_.qso_panel()->append_log(
        QStringLiteral("%1> %2").arg(w_.directory_session()->local_station().callsign, text));
}

void QsoFlow::on_qso_info(const QString& text) {
    // Compared trimmed, shown as it came: the panel keeps the first line's
    // indent, which lines up a talker's "->" with the other stations.
    const QString t = text.trimmed();
    if (t.isEmpty() || t == last_info_) return;
    last_info_ = t;
    w_.qso_panel()->set_info(text);
    log_talker(t);
}

void QsoFlow::log_talker(const QString& text) {
    const QString local = w_.directory_session()->local_station().callsign;
    auto it = talker_re().globalMatch(text.toUpper());
    while (it.hasNext()) {
        const QString call = it.next().captured(1);
        if (call == local) continue;
        if (call == peer_.callsign)
            w_.heard_panel()->add_heard(call, conference_, peer_.node, peer_.ip);
        else
            w_.heard_panel()->add_heard(call, conference_.isEmpty() ? peer_.callsign : conference_);
    }
}

void QsoFlow::on_qso_reject(int n, int total) {
    rejected_ = true;
    w_.log_panel()->append(QStringLiteral("[%1]").arg(
        tr("The room rejected the call — calling again (%1/%2)").arg(n).arg(total)));
    w_.show_status([n, total] {
        return tr("The room rejected the call — calling again (%1/%2)").arg(n).arg(total);
    });
}

void QsoFlow::on_qso_state(const QString& state) {
    QString text = state;
    if (state == QLatin1String(core::Qso::CONNECTING))
        text = tr("Calling…");
    else if (state == QLatin1String(core::Qso::CONNECTED))
        text = tr("Connected");
    else if (state == QLatin1String(core::Qso::DISCONNECTED))
        text = tr("Disconnected");
    else if (state == QLatin1String(core::Qso::BYE_RECEIVED))
        text = tr("Hung up by the other end");
    w_.qso_panel()->set_state(text, state_color(state));
    w_.log_panel()->append(QStringLiteral("[%1]").arg(text));

    if (state == QLatin1String(core::Qso::CONNECTED)) {
        rejected_ = false;
        if (!opening_call_.isEmpty()) {
            contact_call_ = std::exchange(opening_call_, QString());
            contact_start_ = opening_start_;
            w_.qso_panel()->set_log_enabled(true);
        }
        w_.show_status([] { return tr("QSO connected"); });
    } else if (state == QLatin1String(core::Qso::DISCONNECTED)) {
        disc_reported_ = true;
        const bool rejected = rejected_;
        stop_qso();
        show_end_status(rejected);
    }
}

void QsoFlow::report_end() {
    disc_reported_ = true;
    w_.log_panel()->append(QStringLiteral("[%1]").arg(tr("Disconnected")));
    show_end_status(rejected_);
}

void QsoFlow::show_end_status(bool rejected) {
    if (rejected)
        w_.show_status([] { return tr("The room did not accept the call"); });
    else
        w_.show_status([] { return tr("QSO ended"); });
}

void QsoFlow::log_contact() {
    if (contact_call_.isEmpty()) return;
    w_.logbook_panel()->log_contact(contact_call_, contact_start_);
}

// ---------------------------------------------------------------------------
// Ending

void QsoFlow::stop_qso() {
    if (shut_down_) return;
    QsoPanel* panel = w_.qso_panel();
    panel->release_ptt();
    meter_->stop();
    w_.levels_panel()->set_levels(0.0, 0.0, false);

    drop_audio();
    // From here on the window has no QSO; the session's "disc", reported from
    // inside disconnect(), finds nothing left to end.
    if (std::shared_ptr<core::Qso> session = std::move(session_)) {
        session->disconnect();
        // What that session still has queued (an answer, a chat, a rejection
        // crossing the hang-up) is about a QSO that is over.
        ++generation_;
        // Its "disc" went out on another thread's report, which is dropped now.
        if (!disc_reported_) report_end();
    }

    panel->set_active(false);
    panel->clear();
}

void QsoFlow::drop_audio() {
    if (std::shared_ptr<app::AudioIO> audio = std::move(audio_)) {
        audio->set_ptt(false);
        audio->stop();
        audio->set_on_block({});
    }
    if (sink_) sink_->take_audio();
}

void QsoFlow::shutdown() {
    if (shut_down_) return;
    stop_qso();
    {
        std::lock_guard lock(relay_->mutex);
        relay_->flow = nullptr;
    }
    shut_down_ = true;
}

}  // namespace ui
