// parlonet-prefixgen [CTY_DAT [ISO_3166_JSON [OUTPUT]]]
// Writes the call-sign prefix table to OUTPUT (standard output when absent or
// "-"), and beside a file OUTPUT the list of what it was made from (OUTPUT with
// ".sources" for ".json"). Fails, listing them, when any entity of cty.dat has
// no country.
#include "tools/prefixgen/prefixgen.h"

#include <QFile>
#include <QSaveFile>
#include <cstdio>

namespace {

// Turns the two input files into the prefix table and reports on how that went. Both inputs are
// read whole into memory, prefixgen::generate does the work on the bytes, and nothing is written
// until its result has passed ok(). Messages and the closing summary go to stderr, so stdout
// carries only the JSON. The exit status is 0 on success, 1 when reading, generating or writing
// fails, and 2 for the usage text.
bool read_file(const QString& path, QByteArray* bytes) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "parlonet-prefixgen: cannot read %s: %s\n", qPrintable(path),
                     qPrintable(file.errorString()));
        return false;
    }
    *bytes = file.readAll();
    return true;
}

// QSaveFile writes to a temporary file and commit() renames it over path, so a failure at any of
// the three steps leaves an existing file as it was.
bool write_file(const QString& path, const QByteArray& bytes) {
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
        std::fprintf(stderr, "parlonet-prefixgen: cannot write %s: %s\n", qPrintable(path),
                     qPrintable(out.errorString()));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 4 ||
        (argc > 1 && (qstrcmp(argv[1], "-h") == 0 || qstrcmp(argv[1], "--help") == 0))) {
        std::fprintf(stderr, "usage: parlonet-prefixgen [CTY_DAT [ISO_3166_JSON [OUTPUT]]]\n");
        return 2;
    }
    const QString cty_path =
        QString::fromLocal8Bit(argc > 1 ? argv[1] : "/usr/share/hamradio-files/cty.dat");
    const QString iso_path =
        QString::fromLocal8Bit(argc > 2 ? argv[2] : "/usr/share/iso-codes/json/iso_3166-1.json");
    const QString out_path = QString::fromLocal8Bit(argc > 3 ? argv[3] : "-");

    QByteArray cty, iso;
    if (!read_file(cty_path, &cty) || !read_file(iso_path, &iso)) return 1;

    const prefixgen::Result result = prefixgen::generate(cty, iso);
    // Conflicts are only reported: ok() ignores them, since the entity listed first keeps the
    // prefix.
    for (const QString& c : result.conflicts) {
        std::fprintf(stderr, "parlonet-prefixgen: prefix in two entities: %s\n", qPrintable(c));
    }
    for (const QString& m : result.malformed) {
        std::fprintf(stderr, "parlonet-prefixgen: unreadable record: %s\n", qPrintable(m));
    }
    for (const QString& name : result.unplaced) {
        std::fprintf(stderr, "parlonet-prefixgen: no country for entity: %s\n", qPrintable(name));
    }
    if (!result.ok()) {
        std::fprintf(stderr,
                     "parlonet-prefixgen: add the entities above to the table in "
                     "tools/prefixgen/prefixgen.cpp\n");
        return 1;
    }

    if (out_path == QLatin1String("-")) {
        // fwrite may only fill the buffer, so an error such as a full disk can first show up in
        // fflush.
        if (std::fwrite(result.json.constData(), 1, size_t(result.json.size()), stdout) !=
                size_t(result.json.size()) ||
            std::fflush(stdout) != 0) {
            std::fprintf(stderr, "parlonet-prefixgen: cannot write the output\n");
            return 1;
        }
    } else {
        QString sources_path = out_path;
        // Five is the length of ".json": "prefix.json" gives "prefix.sources", while "table" gives
        // "table.sources".
        if (sources_path.endsWith(QLatin1String(".json"))) sources_path.chop(5);
        sources_path += QLatin1String(".sources");
        if (!write_file(out_path, result.json) ||
            !write_file(sources_path, prefixgen::sources(cty, iso)))
            return 1;
    }
    // The entity count includes those left out; the prefix count is taken after redundant prefixes
    // are removed.
    std::fprintf(stderr,
                 "parlonet-prefixgen: %d entities (%d left out), %d prefixes, %d countries\n",
                 result.entities, result.skipped, result.prefixes, result.countries);
    return 0;
}
