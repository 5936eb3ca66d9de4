#include "tools/prefixgen/prefixgen.h"

#include <QCryptographicHash>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <algorithm>
#include <iterator>

namespace prefixgen {
namespace {

struct Override {
    const char* entity;
    const char* code;  // nullptr: left out on purpose
};

// Entities the ISO names do not place: parts of a country the DX lists count
// apart, names written differently, and territories without a code of their own.
// A new cty.dat entity that is neither here nor an ISO name stops the generator,
// so every entity gets a decision.
constexpr Override OVERRIDES[] = {
    // No country: a stateless order, disputed reefs and international bodies.
    {"Sov Mil Order of Malta", nullptr},
    {"Spratly Islands", nullptr},
    {"Scarborough Reef", nullptr},
    {"ITU HQ", nullptr},
    {"United Nations HQ", nullptr},
    {"Vienna Intl Ctr", nullptr},
    // Names that differ from the ISO ones.
    {"Fed. Rep. of Germany", "de"},
    {"Republic of Korea", "kr"},
    {"DPR of Korea", "kp"},
    {"Vatican City", "va"},
    {"Dem. Rep. of the Congo", "cd"},
    {"The Gambia", "gm"},
    {"Cape Verde", "cv"},
    {"Palestine", "ps"},
    {"Bosnia-Herzegovina", "ba"},
    {"Micronesia", "fm"},
    {"St. Vincent", "vc"},
    {"St. Martin", "mf"},
    {"Sint Maarten", "sx"},
    {"Bonaire", "bq"},
    {"Saba & St. Eustatius", "bq"},
    {"Reunion Island", "re"},
    {"Wallis & Futuna Islands", "wf"},
    {"US Virgin Islands", "vi"},
    {"Mariana Islands", "mp"},
    {"Falkland Islands", "fk"},
    {"Pitcairn Island", "pn"},
    {"Ducie Island", "pn"},
    {"Tokelau Islands", "tk"},
    {"Chagos Islands", "io"},
    {"Bouvet", "bv"},
    {"Heard Island", "hm"},
    {"South Georgia Island", "gs"},
    {"South Sandwich Islands", "gs"},
    {"St. Helena", "sh"},
    {"Ascension Island", "sh"},
    {"Tristan da Cunha & Gough", "sh"},
    {"Svalbard", "sj"},
    {"Bear Island", "sj"},
    {"Jan Mayen", "sj"},
    // Not in ISO 3166-1; the user-assigned code in common use.
    {"Republic of Kosovo", "xk"},
    // Parts of a country.
    {"England", "gb"},
    {"Scotland", "gb"},
    {"Wales", "gb"},
    {"Northern Ireland", "gb"},
    {"Shetland Islands", "gb"},
    {"UK Base Areas on Cyprus", "gb"},
    {"Balearic Islands", "es"},
    {"Canary Islands", "es"},
    {"Ceuta & Melilla", "es"},
    {"European Russia", "ru"},
    {"Asiatic Russia", "ru"},
    {"Kaliningrad", "ru"},
    {"Franz Josef Land", "ru"},
    {"Sardinia", "it"},
    {"Sicily", "it"},
    {"African Italy", "it"},
    {"Corsica", "fr"},
    {"Clipperton Island", "fr"},
    {"Madeira Islands", "pt"},
    {"Azores", "pt"},
    {"Galapagos Islands", "ec"},
    {"Asiatic Turkey", "tr"},
    {"European Turkey", "tr"},
    {"Mount Athos", "gr"},
    {"Dodecanese", "gr"},
    {"Crete", "gr"},
    {"West Malaysia", "my"},
    {"East Malaysia", "my"},
    {"Agalega & St. Brandon", "mu"},
    {"Rodriguez Island", "mu"},
    {"Annobon Island", "gq"},
    {"Conway Reef", "fj"},
    {"Rotuma Island", "fj"},
    {"Pratas Island", "tw"},
    {"San Felix & San Ambrosio", "cl"},
    {"Easter Island", "cl"},
    {"Juan Fernandez Islands", "cl"},
    {"Sable Island", "ca"},
    {"St. Paul Island", "ca"},
    {"North Cook Islands", "ck"},
    {"South Cook Islands", "ck"},
    {"Chesterfield Islands", "nc"},
    {"Austral Islands", "pf"},
    {"Marquesas Islands", "pf"},
    {"Glorioso Islands", "tf"},
    {"Juan de Nova, Europa", "tf"},
    {"Tromelin Island", "tf"},
    {"Crozet Island", "tf"},
    {"Kerguelen Islands", "tf"},
    {"Amsterdam & St. Paul Is.", "tf"},
    {"Temotu Province", "sb"},
    {"San Andres & Providencia", "co"},
    {"Malpelo Island", "co"},
    {"Minami Torishima", "jp"},
    {"Ogasawara", "jp"},
    {"Alaska", "us"},
    {"Hawaii", "us"},
    {"Kure Island", "us"},
    // The naval base is run by the United States, its stations licensed there.
    {"Guantanamo Bay", "us"},
    {"Baker & Howland Islands", "um"},
    {"Johnston Island", "um"},
    {"Midway Island", "um"},
    {"Palmyra & Jarvis Islands", "um"},
    {"Wake Island", "um"},
    {"Navassa Island", "um"},
    {"Swains Island", "as"},
    {"Desecheo Island", "pr"},
    // The Finnish half of the reef belongs to Aland.
    {"Market Reef", "ax"},
    {"Fernando de Noronha", "br"},
    {"St. Peter & St. Paul", "br"},
    {"Trindade & Martim Vaz", "br"},
    {"Western Kiribati", "ki"},
    {"Central Kiribati", "ki"},
    {"Eastern Kiribati", "ki"},
    {"Banaba Island", "ki"},
    {"Cocos Island", "cr"},
    {"Macquarie Island", "au"},
    {"Lord Howe Island", "au"},
    {"Mellish Reef", "au"},
    {"Willis Island", "au"},
    {"Andaman & Nicobar Is.", "in"},
    {"Lakshadweep Islands", "in"},
    {"Revillagigedo", "mx"},
    {"Aves Island", "ve"},
    {"Chatham Islands", "nz"},
    {"Kermadec Islands", "nz"},
    {"N.Z. Subantarctic Is.", "nz"},
    {"Pr. Edward & Marion Is.", "za"},
    // South of 60 degrees south: ISO counts them as Antarctica.
    {"Peter 1 Island", "aq"},
    {"South Shetland Islands", "aq"},
    {"South Orkney Islands", "aq"},
};

// Case, accents, punctuation and "&" / "St." spellings aside, so "St. Kitts &
// Nevis" finds "Saint Kitts and Nevis" and "Cote d'Ivoire" finds "Côte d'Ivoire".
QString normalised_name(const QString& name) {
    const QString decomposed = name.normalized(QString::NormalizationForm_D);
    QStringList words;
    QString word;
    auto flush = [&] {
        if (word.isEmpty()) return;
        words << (word == QLatin1String("st") ? QStringLiteral("saint") : word);
        word.clear();
    };
    for (const QChar c : decomposed) {
        if (c.category() == QChar::Mark_NonSpacing) continue;
        if (c == u'&') {
            flush();
            words << QStringLiteral("and");
        } else if (c.isLetterOrNumber()) {
            word += c.toLower();
        } else {
            flush();
        }
    }
    flush();
    return words.join(u' ');
}

struct Iso {
    QHash<QString, QString> code_of;  // normalised name, common or official name -> code
    QHash<QString, QString> name_of;  // code -> common name, else name
};

Iso iso_names(const QByteArray& iso_json) {
    Iso iso;
    const QJsonArray list = QJsonDocument::fromJson(iso_json).object().value("3166-1").toArray();
    for (const auto& item : list) {
        const QJsonObject entry = item.toObject();
        const QString code = entry.value("alpha_2").toString().toLower();
        if (code.isEmpty()) continue;
        for (const char* member : {"name", "common_name", "official_name"}) {
            const QString name = entry.value(QLatin1String(member)).toString();
            const QString key = normalised_name(name);
            if (!key.isEmpty() && !iso.code_of.contains(key)) iso.code_of.insert(key, code);
        }
        const QString common = entry.value("common_name").toString();
        iso.name_of.insert(code, common.isEmpty() ? entry.value("name").toString() : common);
    }
    return iso;
}

// A prefix without its CQ zone (), ITU zone [], position <>, continent {} and
// time offset ~~ overrides.
QString stripped(const QString& token) {
    QString out;
    QChar closing;
    for (const QChar c : token) {
        if (!closing.isNull()) {
            if (c == closing) closing = QChar();
            continue;
        }
        if (c == u'(')
            closing = u')';
        else if (c == u'[')
            closing = u']';
        else if (c == u'<')
            closing = u'>';
        else if (c == u'{')
            closing = u'}';
        else if (c == u'~')
            closing = u'~';
        else
            out += c;
    }
    return out;
}

bool plain_prefix(const QString& p) {
    if (p.isEmpty() || p.size() > 4) return false;
    for (const QChar c : p) {
        if (!((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))) return false;
    }
    return true;
}

QByteArray json_string(const QString& text) {
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        if (c == u'"' || c == u'\\') {
            out += u'\\';
            out += c;
        } else if (c.unicode() < 0x20) {
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    out += u'"';
    return out.toUtf8();
}

struct Entity {
    QString name;
    QString code;
    bool iso_named = false;  // its own name found the country
};

// The name the program shows for a country, written into every prefix of it:
// the reader shows the name most of a country's prefixes carry, and by the DX
// list's counts that would be Scotland for the United Kingdom or Sicily for
// Italy. The entity named like the country wins, then a country's only entity,
// then the ISO name.
QHash<QString, QString> country_names(const QList<Entity>& entities, const Iso& iso) {
    QHash<QString, QList<const Entity*>> by_code;
    for (const Entity& e : entities) by_code[e.code] << &e;
    QHash<QString, QString> names;
    for (auto it = by_code.cbegin(); it != by_code.cend(); ++it) {
        const auto named =
            std::find_if(it->cbegin(), it->cend(), [](const Entity* e) { return e->iso_named; });
        QString name;
        if (named != it->cend())
            name = (*named)->name;
        else if (it->size() == 1)
            name = it->first()->name;
        else
            name = iso.name_of.value(it.key(), it->first()->name);
        names.insert(it.key(), name);
    }
    return names;
}

}  // namespace

Result generate(const QByteArray& cty_dat, const QByteArray& iso_3166_json) {
    Result result;
    const Iso iso = iso_names(iso_3166_json);
    QHash<QString, const Override*> overrides;
    for (const Override& o : OVERRIDES) overrides.insert(QString::fromUtf8(o.entity), &o);

    QList<Entity> entities;
    QMap<QString, int> table;  // prefix -> entity, sorted by prefix
    // Each record: eight header fields ending in ':', then the prefix list up to ';'.
    const QString text = QString::fromLatin1(cty_dat);
    for (const QString& raw : text.split(u';')) {
        const QString record = raw.trimmed();
        if (record.isEmpty()) continue;
        const QStringList fields = record.split(u':');
        if (fields.size() != 9 || fields[0].trimmed().isEmpty()) {
            result.malformed << record.left(60);
            continue;
        }
        Entity entity{fields[0].trimmed(), {}};
        ++result.entities;

        if (const auto it = overrides.constFind(entity.name); it != overrides.cend()) {
            if (!(*it)->code) {
                ++result.skipped;
                continue;
            }
            entity.code = QString::fromUtf8((*it)->code);
        } else {
            entity.code = iso.code_of.value(normalised_name(entity.name));
            if (entity.code.isEmpty()) {
                result.unplaced << entity.name;
                continue;
            }
            entity.iso_named = true;
        }
        const int index = int(entities.size());
        entities << entity;

        for (const QString& item : fields[8].split(u',')) {
            const QString token = item.trimmed();
            if (token.startsWith(u'=')) continue;  // one call sign, not a prefix
            const QString prefix = stripped(token).trimmed().toUpper();
            if (!plain_prefix(prefix)) continue;
            const auto it = table.constFind(prefix);
            if (it != table.cend()) {
                // The first entity in the file keeps it.
                if (*it != index) {
                    result.conflicts << QStringLiteral("%1: %2 (kept), %3")
                                            .arg(prefix, entities[*it].name, entity.name);
                }
                continue;
            }
            table.insert(prefix, index);
        }
    }

    // Most prefixes of four characters only carry zone overrides, gone once
    // stripped: a prefix whose longest shorter prefix in the table is of the
    // same entity places no call sign differently, and would only split its
    // district ("UA0A" beside "UA0").
    QStringList redundant;
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        for (qsizetype n = it.key().size() - 1; n >= 1; --n) {
            const auto shorter = table.constFind(it.key().left(n));
            if (shorter == table.cend()) continue;
            if (*shorter == *it) redundant << it.key();
            break;
        }
    }
    for (const QString& prefix : redundant) table.remove(prefix);

    const QHash<QString, QString> names = country_names(entities, iso);
    QSet<QString> codes;
    QByteArray out = "{\n";
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        const Entity& e = entities[*it];
        out += "  " + json_string(it.key()) + ": {\"country\": " + json_string(names[e.code]) +
               ", \"entity\": " + json_string(e.name) + ", \"flag_no\": " + json_string(e.code) +
               "}";
        if (std::next(it) != table.cend()) out += ',';
        out += '\n';
        codes.insert(e.code);
    }
    out += "}\n";
    result.json = out;
    result.prefixes = int(table.size());
    result.countries = int(codes.size());
    return result;
}

QByteArray sources(const QByteArray& cty_dat, const QByteArray& iso_3166_json) {
    const auto line = [](const char* name, const QByteArray& bytes) {
        return QByteArray(name) + " sha256 " +
               QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex() + '\n';
    };
    return line("cty.dat", cty_dat) + line("iso_3166-1.json", iso_3166_json);
}

}  // namespace prefixgen
