#pragma once
// Builds the program's call-sign prefix table (app/data/prefix.json) from two
// Debian data files: cty.dat (hamradio-files), the entities with their
// prefixes, and iso_3166-1.json (iso-codes), the country codes the entities are
// grouped by.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace prefixgen {

struct Result {
    // The table: one member per line, sorted by prefix, each
    // {"country": name shown for the country, "entity": cty.dat's entity,
    //  "flag_no": lower-case ISO 3166-1 code}.
    QByteArray json;
    QStringList unplaced;   // entity names with no country and no decision
    QStringList conflicts;  // a prefix listed by two entities, and which one kept it
    QStringList malformed;  // cty.dat records that could not be read
    int entities = 0;       // entities read from cty.dat
    int skipped = 0;        // entities deliberately left out
    int prefixes = 0;       // members written
    int countries = 0;      // distinct codes written

    // Nothing is missing: the table can be committed.
    bool ok() const { return unplaced.isEmpty() && malformed.isEmpty(); }
};

Result generate(const QByteArray& cty_dat, const QByteArray& iso_3166_json);

// What a table was made from: one line per input file, its name and SHA-256.
// Kept beside the table, so a check against newer Debian data can tell a stale
// table from new data.
QByteArray sources(const QByteArray& cty_dat, const QByteArray& iso_3166_json);

}  // namespace prefixgen
