// The GSM adapter against the real libgsm, and the library search with its own
// environment and directories.
#include "core/errors.h"
#include "core/gsm.h"
#include "core/gsm_loader.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <vector>

using core::CodecError;
using core::Gsm;
namespace loader = core::gsm_loader;

namespace {

// The path ends in a slash, so tests append a bare file name to it. PARLONET_SOURCE_DIR has to be
// a string literal, because it is joined to the rest at compile time.
const QString FIXTURES = QStringLiteral(PARLONET_SOURCE_DIR "/tests/fixtures/gsm/");

// A file that cannot be opened marks the test as failed but does not stop it: the caller gets an
// empty array and runs on.
QByteArray read_file(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) ADD_FAILURE() << "cannot read " << path.toStdString();
    return f.readAll();
}

// Returns void because gtest's ASSERT macros need that. A failed ASSERT leaves only this helper,
// so the calling test continues with its failure recorded.
void write_file(const QString& path, const QByteArray& data) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(f.write(data), data.size());
}

// Runs f and turns a CodecError into its message, so a test can compare the exact text. If f
// throws nothing, the placeholder returned at the end makes that comparison fail with a readable
// value; an exception of another type passes through to gtest.
std::string error_text(const std::function<void()>& f) {
    try {
        f();
    } catch (const CodecError& e) {
        return e.what();
    }
    return "(no CodecError)";
}

// Feeds 320-byte blocks, which are 160 samples of 16 bits, to one encoder in stream order, since
// the codec carries state from frame to frame. A tail shorter than 320 bytes is dropped.
QByteArray encode_all(Gsm& gsm, const QByteArray& pcm) {
    QByteArray out;
    for (qsizetype i = 0; i + 320 <= pcm.size(); i += 320) out += gsm.encode(pcm.mid(i, 320));
    return out;
}

// The counterpart of encode_all: each 33-byte frame goes through the same decoder in order, and an
// incomplete last frame is ignored.
QByteArray decode_all(Gsm& gsm, const QByteArray& frames) {
    QByteArray out;
    for (qsizetype i = 0; i + 33 <= frames.size(); i += 33) out += gsm.decode(frames.mid(i, 33));
    return out;
}

// Reads the bytes as little-endian whatever the host order. Doubles hold every 16-bit value
// exactly and leave room for the sums of products in the correlation test.
std::vector<double> samples_of(const QByteArray& pcm) {
    std::vector<double> s(pcm.size() / 2);
    for (size_t i = 0; i < s.size(); ++i) s[i] = qFromLittleEndian<qint16>(pcm.constData() + 2 * i);
    return s;
}

// toast -l speaks host byte order; the fixtures are little-endian.
QByteArray le_to_host(QByteArray pcm) {
    // Swapping the two bytes of a sample is its own inverse, so the same function also turns our
    // little-endian decoder output into what toast writes. On a little-endian host the data passes
    // through untouched.
    if constexpr (Q_BYTE_ORDER == Q_BIG_ENDIAN) {
        for (qsizetype i = 0; i + 1 < pcm.size(); i += 2) std::swap(pcm[i], pcm[i + 1]);
    }
    return pcm;
}

// Runs a toast tool with stdin and stdout on files; empty on failure.
QByteArray run_toast(const QString& program, const QStringList& args, const QString& dir,
                     const QByteArray& input) {
    const QString in = dir + QStringLiteral("/in");
    const QString out = dir + QStringLiteral("/out");
    write_file(in, input);
    // The live test calls this twice with one directory. Without the removal, a second run that
    // never started could hand back the first run's output.
    QFile::remove(out);
    QProcess p;
    p.setStandardInputFile(in);
    p.setStandardOutputFile(out);
    p.start(program, args);
    // False covers a program that could not be started as well as one still running after ten
    // seconds. The second wait after kill lets the process end before the QProcess object is
    // destroyed.
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(1000);
        ADD_FAILURE() << program.toStdString() << " did not finish";
        return {};
    }
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return read_file(out);
}

}  // namespace

TEST(Gsm, SilenceRoundTrip) {
    Gsm enc, dec;
    const QByteArray frame = enc.encode(QByteArray(320, '\0'));
    ASSERT_EQ(frame.size(), 33);
    // The cast comes before the shift because char may be signed; a byte such as 0xD2 would
    // otherwise shift to a negative number instead of 0xD.
    EXPECT_EQ(static_cast<unsigned char>(frame[0]) >> 4, 0xD);  // libgsm's frame magic
    const QByteArray pcm = dec.decode(frame);
    ASSERT_EQ(pcm.size(), 320);
    // The codec is lossy, so silence need not come back as exact zeros; a small residue below 64
    // is accepted out of a range of 32768.
    for (double s : samples_of(pcm)) EXPECT_LT(std::abs(s), 64.0);
}

TEST(Gsm, WrongSizesAreRefusedWithTheirCount) {
    Gsm gsm;
    struct Case {
        std::function<void()> call;
        const char* text;
    };
    const std::vector<std::int16_t> s159(159), s161(161);
    // Byte arrays are reported in whole samples: 318 bytes give 159 and 322 give 161. With 321
    // bytes the halved count is 160, the very number expected, yet the call must still be refused,
    // so checking the halved count alone is not enough.
    const Case cases[] = {
        {[&] { gsm.encode(QByteArray()); }, "se esperaban 160 muestras, no 0"},
        {[&] { gsm.encode(QByteArray(318, '\0')); }, "se esperaban 160 muestras, no 159"},
        {[&] { gsm.encode(QByteArray(321, '\0')); }, "se esperaban 160 muestras, no 160"},
        {[&] { gsm.encode(QByteArray(322, '\0')); }, "se esperaban 160 muestras, no 161"},
        {[&] { gsm.encode(std::span(s159)); }, "se esperaban 160 muestras, no 159"},
        {[&] { gsm.encode(std::span(s161)); }, "se esperaban 160 muestras, no 161"},
        {[&] { gsm.decode(QByteArray()); }, "se esperaban 33 bytes, no 0"},
        {[&] { gsm.decode(QByteArray(32, '\xd0')); }, "se esperaban 33 bytes, no 32"},
        {[&] { gsm.decode(QByteArray(34, '\xd0')); }, "se esperaban 33 bytes, no 34"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_text(c.call), c.text);
    // A refused call leaves the codec usable.
    EXPECT_EQ(gsm.encode(QByteArray(320, '\0')).size(), 33);
}

TEST(Gsm, RejectedFrameLeavesTheDecoderUsable) {
    const QByteArray frames = read_file(FIXTURES + QStringLiteral("signal.gsm"));
    const QByteArray expected = read_file(FIXTURES + QStringLiteral("signal.decoded.pcm"));
    Gsm dec;
    // Decoding one good frame first gives the decoder some history, which the rejected frame could
    // then disturb.
    QByteArray out = dec.decode(frames.mid(0, 33));
    QByteArray bad = frames.mid(33, 33);
    bad[0] = static_cast<char>(bad[0] & 0x0F);  // wrong magic nibble
    EXPECT_EQ(error_text([&] { dec.decode(bad); }), "trama GSM invalida");
    // Resumes at the second frame, this time intact. The whole output equals the reference only if
    // the refused frame left the decoder's history unchanged.
    out += decode_all(dec, frames.mid(33));
    EXPECT_EQ(out, expected);
}

// The reference frames come from libgsm's own toast tool (see the fixture's script).
TEST(Gsm, MatchesToastFixture) {
    const QByteArray pcm = read_file(FIXTURES + QStringLiteral("signal.pcm"));
    const QByteArray frames = read_file(FIXTURES + QStringLiteral("signal.gsm"));
    const QByteArray decoded = read_file(FIXTURES + QStringLiteral("signal.decoded.pcm"));
    // Fixing the sizes first keeps the comparisons below from passing on empty data, and
    // guarantees that the sample loop can take 160 values at each step.
    ASSERT_EQ(pcm.size(), 20 * 320);
    ASSERT_EQ(frames.size(), 20 * 33);

    Gsm enc;
    EXPECT_EQ(encode_all(enc, pcm), frames);

    // The sample path must read the same little-endian values as the byte path.
    Gsm enc_samples;
    QByteArray via_samples;
    const std::vector<double> s = samples_of(pcm);
    for (size_t i = 0; i < s.size(); i += 160) {
        // The doubles came from 16-bit samples, so converting them back loses nothing.
        std::vector<std::int16_t> frame(s.begin() + i, s.begin() + i + 160);
        via_samples += enc_samples.encode(std::span<const std::int16_t>(frame));
    }
    EXPECT_EQ(via_samples, frames);

    Gsm dec;
    EXPECT_EQ(decode_all(dec, frames), decoded);
}

TEST(Gsm, MatchesLiveToast) {
    // The fixed path is tried before PATH is searched; when neither gives an existing file the
    // test is skipped, not failed.
    QString toast = QStringLiteral("/usr/bin/toast");
    if (!QFile::exists(toast)) toast = QStandardPaths::findExecutable(QStringLiteral("toast"));
    if (toast.isEmpty() || !QFile::exists(toast))
        GTEST_SKIP() << "toast (libgsm-tools) is not installed; only the committed fixture is "
                        "compared";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray pcm = read_file(FIXTURES + QStringLiteral("signal.pcm"));
    Gsm enc, dec;
    const QByteArray ours = encode_all(enc, pcm);
    EXPECT_EQ(run_toast(toast, {QStringLiteral("-l")}, dir.path(), le_to_host(pcm)), ours);
    // The frames go in without any byte swapping, because they are a byte stream; only PCM samples
    // depend on host order.
    EXPECT_EQ(run_toast(toast, {QStringLiteral("-d"), QStringLiteral("-l")}, dir.path(), ours),
              le_to_host(decode_all(dec, ours)));
}

TEST(Gsm, SpeechRoundTripCorrelatesWithInput) {
    const std::vector<double> in = samples_of(read_file(FIXTURES + QStringLiteral("signal.pcm")));
    Gsm enc, dec;
    const QByteArray pcm = read_file(FIXTURES + QStringLiteral("signal.pcm"));
    const std::vector<double> out = samples_of(decode_all(dec, encode_all(enc, pcm)));
    // The loops below index both vectors but test only the output's length, so equal sizes are a
    // precondition.
    ASSERT_EQ(out.size(), in.size());

    // Best normalised correlation over a small range of delays; skip the first
    // frames while the codec settles.
    double best = -1;
    int best_lag = -1;
    // 320 samples are two frames of 160.
    const size_t start = 320;
    for (int lag = 0; lag <= 80; ++lag) {
        double xy = 0, xx = 0, yy = 0;
        // The bound shrinks with the delay so that i + lag stays inside the output: with 3200
        // samples, lag 0 sums 2880 products and lag 80 sums 2800.
        for (size_t i = start; i + lag < out.size(); ++i) {
            xy += in[i] * out[i + lag];
            xx += in[i] * in[i];
            yy += out[i + lag] * out[i + lag];
        }
        // Dividing by both energies makes the result independent of loudness and keeps it between
        // -1 and 1. All-zero output gives NaN, which never beats best, so the test then fails on
        // its threshold.
        const double r = xy / std::sqrt(xx * yy);
        // The strict comparison keeps the smallest delay among equal results.
        if (r > best) best = r, best_lag = lag;
    }
    EXPECT_GT(best, 0.9) << "lag " << best_lag;
    EXPECT_LE(best_lag, 8);
}

TEST(Gsm, FreshStatesGiveIdenticalFrames) {
    const QByteArray pcm = read_file(FIXTURES + QStringLiteral("signal.pcm"));
    Gsm a, b;
    // Interleaved, so that any state shared between the objects would show.
    for (qsizetype i = 0; i < pcm.size(); i += 320) {
        const QByteArray frame = pcm.mid(i, 320);
        EXPECT_EQ(a.encode(frame), b.encode(frame)) << "frame " << i / 320;
    }
}

TEST(Gsm, CloseIsIdempotentAndRefusesLaterWork) {
    Gsm gsm;
    // A valid frame is made before closing, so the later decode error can only come from the
    // closed state and not from a wrong size.
    const QByteArray frame = gsm.encode(QByteArray(320, '\0'));
    gsm.close();
    gsm.close();
    EXPECT_EQ(error_text([&] { gsm.encode(QByteArray(320, '\0')); }), "codec GSM cerrado");
    EXPECT_EQ(error_text([&] { gsm.decode(frame); }), "codec GSM cerrado");
    // The destructor closes once more, harmlessly.
}

TEST(Gsm, LibraryNames) {
    EXPECT_EQ(Gsm::library_names(),
              QStringList({QStringLiteral("libgsm.so.1"), QStringLiteral("libgsm.so")}));
}

// --- the library search ---

namespace core::gsm_loader {
// gtest finds this printer by argument-dependent lookup, so it must sit in Candidate's own
// namespace and not in the anonymous one.
void PrintTo(const Candidate& c, std::ostream* os) {
    *os << "{source " << static_cast<int>(c.source) << ", " << c.path.toStdString() << "}";
}
}  // namespace core::gsm_loader

namespace {

// Gives the copy of libgsm that the default system directories lead to, or nullopt; tests use it
// as the expected result of a search.
std::optional<QString> real_libgsm() {
    return loader::find_system_library(loader::default_search().system_dirs);
}

// A real shared library that is not libgsm: the one that holds Qt's core.
QString other_library() {
    // dladdr reports which loaded object contains the address of qVersion. It returns zero on
    // failure, and the empty string passed on then is caught by the caller.
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&qVersion), &info) || !info.dli_fname) return {};
    return QFile::decodeName(info.dli_fname);
}

}  // namespace

TEST(GsmLoader, TriesCandidatesInOrderAndNamesTheLibrariesWhenNoneLoads) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    QDir root(tmp.path());
    for (const char* d : {"bin", "lib", "empty", "sys1", "sys2"}) ASSERT_TRUE(root.mkdir(d));
    const auto path = [&](const char* rel) { return root.filePath(QString::fromLatin1(rel)); };
    for (const char* f : {"bin/libgsm.so.1", "bin/libgsm.so", "lib/libgsm.so", "sys2/libgsm.so",
                          "sys2/libgsm.so.1", "sys2/libgsm.so.1.0.19", "sys2/libgsm.so.2",
                          "sys2/libgsm.so.bak", "sys2/libgsm.so.3.x", "empty/libgsm.txt"})
        write_file(path(f), "not a library\n");
    ASSERT_TRUE(root.mkdir(QStringLiteral("sys1/libgsm.so.1")));  // a directory is no library

    loader::Search search;
    // Neither this file nor its directory is created, yet the path is expected among those tried:
    // the environment's choice is not filtered by existence.
    search.env_path = path("env/libgsm.so.1");
    search.bundle_dirs = {path("bin"), path("empty"), path("lib")};
    search.system_dirs = {path("sys1"), path("sys2")};
    search.names = Gsm::library_names();

    QStringList tried;
    // Records each path and declines it, which drives load through its complete candidate list
    // without opening anything.
    const auto refuse_all = [&](const QString& p) -> std::optional<loader::Api> {
        tried << p;
        return std::nullopt;
    };
    EXPECT_EQ(error_text([&] { loader::load(search, refuse_all); }),
              "no se encontro libgsm (codec GSM 06.10): libgsm.so.1, libgsm.so");
    // Bundle directories contribute each library name they hold, in the order of names. The system
    // directories add a single path: in sys2, version 2 beats 1.0.19, 1 and the unversioned file,
    // while .bak and .3.x are passed over because their suffixes are not purely numeric. The bare
    // names come last.
    EXPECT_EQ(tried,
              QStringList({path("env/libgsm.so.1"), path("bin/libgsm.so.1"), path("bin/libgsm.so"),
                           path("lib/libgsm.so"), path("sys2/libgsm.so.2"),
                           QStringLiteral("libgsm.so.1"), QStringLiteral("libgsm.so")}));

    // Without GSM_DLL, bundle files or a system copy only the bare names remain.
    tried.clear();
    search.env_path.clear();
    search.bundle_dirs = {path("empty")};
    search.system_dirs = {path("sys1"), path("missing")};
    EXPECT_THROW(loader::load(search, refuse_all), CodecError);
    EXPECT_EQ(tried, QStringList({QStringLiteral("libgsm.so.1"), QStringLiteral("libgsm.so")}));
}

TEST(GsmLoader, GsmDllThatDoesNotLoadFallsThrough) {
    const auto system = real_libgsm();
    ASSERT_TRUE(system) << "libgsm not found in the standard library directories";
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString text = tmp.filePath(QStringLiteral("libgsm.so.1"));
    write_file(text, "just text\n");
    const QString other = other_library();
    ASSERT_FALSE(other.isEmpty());

    // Four ways for the variable to be useless: a text file, a missing path, a directory, and a
    // genuine shared library that is not libgsm. Each must lead on to the system copy.
    for (const QString& env :
         {text, tmp.filePath(QStringLiteral("missing.so")), tmp.path(), other}) {
        SCOPED_TRACE(env.toStdString());
        loader::Search search = loader::default_search();
        search.env_path = env;
        // Without bundle directories, the next source to succeed has to be the system one,
        // whatever lies beside the test program.
        search.bundle_dirs.clear();
        const loader::Loaded got = loader::load(search);
        ASSERT_EQ(got.from, (loader::Candidate{loader::Source::System, *system}));
        // Creating and destroying a state shows that the returned function pointers really work,
        // beyond the path being right.
        void* state = got.api.create();
        ASSERT_NE(state, nullptr);
        got.api.destroy(state);
    }

    // A GSM_DLL that is libgsm wins over everything else.
    loader::Search search = loader::default_search();
    search.env_path = *system;
    EXPECT_EQ(loader::load(search).from.source, loader::Source::Env);
}

TEST(GsmLoader, BundleCopyIsUsedAndABrokenOneSkipped) {
    const auto system = real_libgsm();
    ASSERT_TRUE(system);
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // libgsm.so.1 comes first in the name order, so the broken file is met before the working
    // link.
    write_file(tmp.filePath(QStringLiteral("libgsm.so.1")), "broken copy\n");
    // The link's own path is what load must report, not the system file it points to.
    ASSERT_TRUE(QFile::link(*system, tmp.filePath(QStringLiteral("libgsm.so"))));

    loader::Search search = loader::default_search();
    // A GSM_DLL set in the developer's shell would otherwise win over the bundle.
    search.env_path.clear();
    search.bundle_dirs = {tmp.path()};
    EXPECT_EQ(
        loader::load(search).from,
        (loader::Candidate{loader::Source::Bundle, tmp.filePath(QStringLiteral("libgsm.so"))}));
}

TEST(GsmLoader, DefaultSearchReadsTheEnvironment) {
    const QByteArray saved = qgetenv("GSM_DLL");
    // qgetenv returns an empty array both for an unset variable and for an empty one, so a
    // separate flag is needed to restore the right state.
    const bool had = qEnvironmentVariableIsSet("GSM_DLL");
    qputenv("GSM_DLL", "/opt/codec/libgsm.so.1");
    loader::Search s = loader::default_search();
    // The checks up to the restore are EXPECTs, which do not return on failure, so later tests in
    // this process still get the original variable back.
    EXPECT_EQ(s.env_path, QStringLiteral("/opt/codec/libgsm.so.1"));
    qputenv("GSM_DLL", "");
    EXPECT_TRUE(loader::default_search().env_path.isEmpty());
    if (had)
        qputenv("GSM_DLL", saved);
    else
        qunsetenv("GSM_DLL");

    // The running program's own directory and its ../lib.
    const QString exe_dir = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    EXPECT_EQ(s.bundle_dirs,
              QStringList({exe_dir, QDir::cleanPath(exe_dir + QStringLiteral("/../lib"))}));
    EXPECT_EQ(s.names, Gsm::library_names());
}
