/*
 * Locates libgsm at run time, binds its four entry points through dlopen and dlsym, and wraps them
 * as a codec for single GSM frames. A Search is expanded into an ordered candidate list, load()
 * keeps the first candidate that opens, and load_process_library() stores that result in a static
 * which each Gsm points to. A Gsm owns one state created by the library. Encoding and decoding
 * check the input size first, then fetch the state through live_state(), so a closed codec throws
 * before the library is called.
 */
#include "core/gsm.h"

#include "core/errors.h"
#include "core/gsm_loader.h"

#include <dlfcn.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <algorithm>
#include <mutex>

namespace core {

namespace gsm_loader {

namespace {

// Debian's multiarch directory name for the architecture this was built for.
const char* multiarch_triplet() {
#if defined(__x86_64__)
    return "x86_64-linux-gnu";
#elif defined(__aarch64__)
    return "aarch64-linux-gnu";
#elif defined(__i386__)
    return "i386-linux-gnu";
#elif defined(__arm__)
    return "arm-linux-gnueabihf";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64-linux-gnu";
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return "powerpc64le-linux-gnu";
#else
    return nullptr;
#endif
}

// Order matters: find_system_library() stops at the first directory with a match, so the multiarch
// directories come before the generic ones. On an architecture without a triplet only the five
// generic paths remain.
QStringList standard_library_dirs() {
    QStringList dirs;
    if (const char* triplet = multiarch_triplet()) {
        const QString t = QString::fromLatin1(triplet);
        dirs << QStringLiteral("/usr/local/lib/") + t << QStringLiteral("/lib/") + t
             << QStringLiteral("/usr/lib/") + t;
    }
    dirs << QStringLiteral("/usr/local/lib") << QStringLiteral("/lib64")
         << QStringLiteral("/usr/lib64") << QStringLiteral("/lib") << QStringLiteral("/usr/lib");
    return dirs;
}

QStringList bundle_dirs() {
    // canonicalFilePath() follows the link to the real binary and is empty when it cannot be
    // resolved; then there are no bundle directories. A program at /opt/app/bin/prog gives
    // /opt/app/bin and /opt/app/lib.
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (exe.isEmpty()) return {};
    const QString dir = QFileInfo(exe).absolutePath();
    return {dir, QDir::cleanPath(dir + QStringLiteral("/../lib"))};
}

bool is_file(const QString& path) {
    return QFileInfo(path).isFile();
}

// "libgsm.so.1.0.19" -> {1, 0, 19}; "libgsm.so" -> {}; nullopt for anything else.
std::optional<QList<int>> so_version(const QString& file) {
    static const QString base = QStringLiteral("libgsm.so");
    if (file == base) return QList<int>{};
    if (!file.startsWith(base + QLatin1Char('.'))) return std::nullopt;
    QList<int> version;
    // Every part must be a number: "libgsm.so.1.bak" is rejected at "bak", and "libgsm.so." at its
    // empty last part.
    for (const QString& part : file.mid(base.size() + 1).split(QLatin1Char('.'))) {
        bool ok = false;
        const int n = part.toInt(&ok);
        if (!ok || n < 0) return std::nullopt;
        version << n;
    }
    return version;
}

}  // namespace

Search default_search() {
    Search s;
    s.env_path = QFile::decodeName(qgetenv("GSM_DLL"));
    s.bundle_dirs = bundle_dirs();
    s.system_dirs = standard_library_dirs();
    s.names = Gsm::library_names();
    return s;
}

std::optional<QString> find_system_library(const QStringList& dirs) {
    for (const QString& dir : dirs) {
        const QStringList entries =
            QDir(dir).entryList({QStringLiteral("libgsm.so*")}, QDir::Files | QDir::System);
        std::optional<QList<int>> best;
        QString best_file;
        for (const QString& file : entries) {
            const auto version = so_version(file);
            // Parts compare as numbers, so 1.0.19 beats 1.0.9, which a text comparison would
            // reverse. A prefix counts as smaller: {1} loses to {1, 0, 19}, and the empty version
            // loses to both.
            if (!version) continue;
            // Newest version first; the bare libgsm.so (empty version) only when alone.
            if (!best || std::lexicographical_compare(best->begin(), best->end(), version->begin(),
                                                      version->end())) {
                best = version;
                best_file = file;
            }
        }
        // Directory order outranks version: an older library in an earlier directory hides a newer
        // one further on.
        if (best) return QDir(dir).filePath(best_file);
    }
    return std::nullopt;
}

QList<Candidate> candidates(const Search& search) {
    QList<Candidate> out;
    // Not checked for existence here; if it fails to open, load() moves on to the next candidate.
    if (!search.env_path.isEmpty()) out.append({Source::Env, search.env_path});
    for (const QString& dir : search.bundle_dirs) {
        for (const QString& name : search.names) {
            const QString path = QDir(dir).filePath(name);
            if (is_file(path)) out.append({Source::Bundle, path});
        }
    }
    // Windows builds also look in packaging/win of the source tree; there is no
    // such folder for the POSIX builds, which is all this loader is built for.
    if (auto path = find_system_library(search.system_dirs)) out.append({Source::System, *path});
    // Without a slash in the name, dlopen searches by its own rules, so these are listed unchecked
    // and come last.
    for (const QString& name : search.names) out.append({Source::Bare, name});
    return out;
}

std::optional<Api> open_library(const QString& path) {
    // RTLD_NOW makes a library with unresolved functions fail here, where another candidate can
    // still be tried, instead of at its first call. RTLD_LOCAL keeps its symbols out of the lookup
    // for libraries loaded later.
    void* handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return std::nullopt;
    Api api;
    api.handle = handle;
    // dlsym returns an untyped pointer, so the compiler cannot check these casts; the types in Api
    // must match the library's real signatures.
    api.create = reinterpret_cast<decltype(api.create)>(dlsym(handle, "gsm_create"));
    api.destroy = reinterpret_cast<decltype(api.destroy)>(dlsym(handle, "gsm_destroy"));
    api.encode = reinterpret_cast<decltype(api.encode)>(dlsym(handle, "gsm_encode"));
    api.decode = reinterpret_cast<decltype(api.decode)>(dlsym(handle, "gsm_decode"));
    if (!api.create || !api.destroy || !api.encode || !api.decode) {
        // Some other library: not ours to keep, go on with the next candidate.
        dlclose(handle);
        return std::nullopt;
    }
    return api;
}

Loaded load(const Search& search, const Opener& open) {
    for (const Candidate& c : candidates(search)) {
        if (auto api = open(c.path)) return {*api, c};
    }
    throw CodecError(QStringLiteral("no se encontro libgsm (codec GSM 06.10): ") +
                     search.names.join(QStringLiteral(", ")));
}

const Api& load_process_library() {
    static std::mutex mutex;
    static std::optional<Api> api;  // never reset: codecs keep pointers into it
    // Held during the whole search, so threads creating their first codecs together load the
    // library once.
    std::lock_guard lock(mutex);
    if (!api) api = load(default_search()).api;
    return *api;
}

}  // namespace gsm_loader

Gsm::Gsm() : api_(&gsm_loader::load_process_library()) {
    state_ = api_->create();
    if (!state_) throw CodecError("gsm_create fallo");
}

Gsm::~Gsm() {
    close();
}

void Gsm::close() {
    if (!state_) return;
    api_->destroy(state_);
    // Clearing the pointer lets the destructor call close() again without destroying the state
    // twice.
    state_ = nullptr;
}

QStringList Gsm::library_names() {
#ifdef _WIN32
    return {QStringLiteral("libgsm-1.dll"), QStringLiteral("gsm.dll"),
            QStringLiteral("libgsm.dll")};
#else
    return {QStringLiteral("libgsm.so.1"), QStringLiteral("libgsm.so")};
#endif
}

void* Gsm::live_state() const {
    // A closed codec refuses work rather than pass a freed state to libgsm.
    if (!state_) throw CodecError("codec GSM cerrado");
    return state_;
}

QByteArray Gsm::encode(const QByteArray& pcm) {
    if (pcm.size() != FRAME_SAMPLES * 2) {
        throw CodecError(QStringLiteral("se esperaban %1 muestras, no %2")
                             .arg(FRAME_SAMPLES)
                             .arg(pcm.size() / 2));
    }
    short samples[FRAME_SAMPLES];
    // Builds each sample from low byte first whatever the host's byte order: bytes 0x34 0x12
    // become 0x1234, or 4660.
    for (int i = 0; i < FRAME_SAMPLES; ++i)
        samples[i] = qFromLittleEndian<qint16>(pcm.constData() + 2 * i);
    QByteArray out(FRAME_BYTES, Qt::Uninitialized);
    api_->encode(live_state(), samples, reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

QByteArray Gsm::encode(std::span<const std::int16_t> samples) {
    if (samples.size() != FRAME_SAMPLES) {
        throw CodecError(QStringLiteral("se esperaban %1 muestras, no %2")
                             .arg(FRAME_SAMPLES)
                             .arg(samples.size()));
    }
    short buf[FRAME_SAMPLES];
    // The library takes a non-const pointer, so it gets a copy and not the caller's read-only
    // samples.
    std::copy(samples.begin(), samples.end(), buf);
    QByteArray out(FRAME_BYTES, Qt::Uninitialized);
    api_->encode(live_state(), buf, reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

QByteArray Gsm::decode(const QByteArray& frame) {
    if (frame.size() != FRAME_BYTES) {
        throw CodecError(
            QStringLiteral("se esperaban %1 bytes, no %2").arg(FRAME_BYTES).arg(frame.size()));
    }
    unsigned char in[FRAME_BYTES];
    std::copy(frame.begin(), frame.end(), in);
    short samples[FRAME_SAMPLES];
    // A non-zero result means the library refused the frame; throwing here keeps the unfilled
    // samples from being read.
    if (api_->decode(live_state(), in, samples) != 0) throw CodecError("trama GSM invalida");
    QByteArray out(FRAME_SAMPLES * 2, Qt::Uninitialized);
    // Sample i fills bytes 2i and 2i + 1, so the last one, 159, ends at byte 319 of the 320.
    for (int i = 0; i < FRAME_SAMPLES; ++i) qToLittleEndian<qint16>(samples[i], out.data() + 2 * i);
    return out;
}

}  // namespace core
