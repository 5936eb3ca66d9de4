#include "app/adif.h"

#include "app/code_points.h"

#include <array>
#include <initializer_list>
#include <string>
#include <utility>

namespace app::adif {

namespace {

constexpr int COL_DATE = 0;
constexpr int COL_TIME = 1;
constexpr int COL_CALL = 2;
constexpr int COL_QSL = 11;
constexpr int COL_COMMENT = 12;

void append_number(QString& out, qsizetype n) {
    char16_t digits[24];
    int len = 0;
    do {
        digits[len++] = static_cast<char16_t>(u'0' + n % 10);
        n /= 10;
    } while (n > 0);
    while (len > 0) out.append(QChar(digits[--len]));
}

void append_field(QString& out, const char* tag, QStringView value) {
    out.append(u'<');
    out.append(QLatin1String(tag));
    out.append(u':');
    append_number(out, code_points::count(value));
    out.append(u'>');
    out.append(value);
}

// value without every character of drop, trimmed again; scratch keeps its buffer
// from one row to the next.
QStringView without(QStringView value, std::u16string_view drop, std::u16string& scratch) {
    scratch.clear();
    for (QChar c : value)
        if (drop.find(c.unicode()) == std::u16string_view::npos) scratch.push_back(c.unicode());
    return QStringView(scratch).trimmed();
}

// Tags as the reader knows them, with the column each fills.
constexpr int TAG_EOR = -2;
constexpr int TAG_OTHER = -1;

struct KnownTag {
    const char* name;
    int column;
    qsizetype size;
};

constexpr KnownTag known(const char* name, int column) {
    return {name, column, static_cast<qsizetype>(std::char_traits<char>::length(name))};
}

constexpr std::array<KnownTag, NCOLS + 4> KNOWN_TAGS = [] {
    std::array<KnownTag, NCOLS + 4> t{};
    for (int i = 0; i < NCOLS; ++i) t[i] = known(FIELDS[i].tag, i);
    t[NCOLS] = known("NOTES", COL_COMMENT);
    t[NCOLS + 1] = known("TIME_OFF", COL_TIME);
    t[NCOLS + 2] = known("QSL_RCVD", COL_QSL);
    t[NCOLS + 3] = known("EOR", TAG_EOR);
    return t;
}();

int lookup(QStringView name) {
    for (const KnownTag& t : KNOWN_TAGS) {
        // Most names differ in length, so few get compared at all.
        if (t.size != name.size()) continue;
        qsizetype i = 0;
        while (i < name.size()) {
            char16_t c = name[i].unicode();  // ASCII by the tag grammar
            if (c >= u'a' && c <= u'z') c -= 32;
            if (c != static_cast<unsigned char>(t.name[i])) break;
            ++i;
        }
        if (i == name.size()) return t.column;
    }
    return TAG_OTHER;
}

bool is_ascii_letter(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}
bool is_digit(char16_t c) {
    return c >= u'0' && c <= u'9';
}
bool is_name_char(char16_t c) {
    return is_ascii_letter(c) || is_digit(c) || c == u'_';
}

bool all_digits(QStringView s) {
    for (QChar c : s)
        if (!is_digit(c.unicode())) return false;
    return true;
}

struct Tag {
    QStringView name;
    qsizetype length = -1;  // -1: written without a length
    qsizetype end = 0;      // just past '>'
};

// "<" name [":" digits] [":" letter] ">" at lt. A length larger than the text is
// capped to the text, so absurd lengths cannot overflow.
bool match_tag(QStringView s, qsizetype lt, Tag& tag) {
    const qsizetype n = s.size();
    qsizetype i = lt + 1;
    while (i < n && is_name_char(s[i].unicode())) ++i;
    if (i == lt + 1) return false;
    tag.name = s.sliced(lt + 1, i - lt - 1);
    tag.length = -1;
    if (i + 1 < n && s[i] == u':' && is_digit(s[i + 1].unicode())) {
        qsizetype len = 0;
        ++i;
        while (i < n && is_digit(s[i].unicode())) {
            if (len <= n) len = len * 10 + (s[i].unicode() - u'0');
            ++i;
        }
        tag.length = len;
    }
    if (i + 1 < n && s[i] == u':' && is_ascii_letter(s[i + 1].unicode())) i += 2;
    if (i >= n || s[i] != u'>') return false;
    tag.end = i + 1;
    return true;
}

// Where count characters from start end, or the end of the text.
qsizetype advance_chars(QStringView s, qsizetype start, qsizetype count) {
    return start + code_points::left(s.sliced(start), count).size();
}

// Where count UTF-8 bytes from start end, or -1 when that falls inside a
// character or beyond the text.
qsizetype advance_utf8_bytes(QStringView s, qsizetype start, qsizetype count) {
    qsizetype i = start;
    const qsizetype n = s.size();
    while (count > 0 && i < n) {
        const char16_t c = s[i].unicode();
        if (c < 0x80) {
            count -= 1;
            i += 1;
        } else if (c < 0x800) {
            count -= 2;
            i += 1;
        } else if (QChar::isHighSurrogate(c) && i + 1 < n && s[i + 1].isLowSurrogate()) {
            count -= 4;
            i += 2;
        } else {
            count -= 3;
            i += 1;
        }
    }
    return count == 0 ? i : -1;
}

// After optional white space, the next tag or the end of the text.
bool ends_cleanly(QStringView s, qsizetype i) {
    while (i < s.size() && s[i].isSpace()) ++i;
    return i == s.size() || s[i] == u'<';
}

// Whether the tag that follows from (after white space) is complete before end.
bool swallows_tag(QStringView s, qsizetype from, qsizetype end) {
    while (from < end && s[from].isSpace()) ++from;
    Tag tag;
    return from < end && s[from] == u'<' && match_tag(s, from, tag) && tag.end <= end;
}

// v with sep inserted before each position of at (in increasing order).
QString spliced(QStringView v, std::initializer_list<qsizetype> at, qsizetype keep, QChar sep) {
    QString s;
    s.reserve(keep + static_cast<qsizetype>(at.size()));
    qsizetype from = 0;
    for (qsizetype cut : at) {
        s.append(v.sliced(from, cut - from));
        s.append(sep);
        from = cut;
    }
    s.append(v.sliced(from, keep - from));
    return s;
}

QString normalised(int column, QStringView v) {
    if (column == COL_DATE && v.size() == 8 && all_digits(v)) return spliced(v, {4, 6}, 8, u'-');
    if (column == COL_TIME && (v.size() == 4 || v.size() == 6) && all_digits(v))
        return spliced(v, {2}, 4, u':');  // seconds dropped
    if (column == COL_CALL) return v.toString().toUpper();
    return v.toString();
}

qsizetype find_eoh(QStringView text) {
    for (qsizetype lt = text.indexOf(u'<'); lt >= 0; lt = text.indexOf(u'<', lt + 1)) {
        if (text.size() - lt >= 5 &&
            text.sliced(lt + 1, 4).compare(u"EOH>", Qt::CaseInsensitive) == 0)
            return lt;
    }
    return -1;
}

// The header names this program as the file's author.
bool written_by_us(QStringView header) {
    Tag tag;
    for (qsizetype lt = header.indexOf(u'<'); lt >= 0; lt = header.indexOf(u'<', lt + 1)) {
        if (!match_tag(header, lt, tag) || tag.length < 0 ||
            tag.name.compare(u"PROGRAMID", Qt::CaseInsensitive) != 0)
            continue;
        const qsizetype end = advance_chars(header, tag.end, tag.length);
        return header.sliced(tag.end, end - tag.end) == QLatin1String(PROGRAM_ID);
    }
    return false;
}

// What the values of a file have shown about how its lengths are counted.
struct Counting {
    bool by_chars = false;    // a value that only the character count fits
    bool by_bytes = false;    // a value that only the UTF-8 byte count fits
    bool swallowing = false;  // both fit, and characters would take a whole tag
};

QList<LogbookRow> read_body(QStringView body, bool bytes_when_swallowing, Counting& seen) {
    const qsizetype n = body.size();
    QList<LogbookRow> out;
    LogbookRow record(NCOLS);
    bool any = false;
    // Everything before pos has been consumed, values included, so tag-like text
    // inside a value is never read as a tag.
    qsizetype pos = 0;
    Tag tag;
    while (pos < n) {
        const qsizetype lt = body.indexOf(u'<', pos);
        if (lt < 0) break;
        if (!match_tag(body, lt, tag)) {
            pos = lt + 1;
            continue;
        }
        pos = tag.end;
        const int column = lookup(tag.name);
        if (column == TAG_EOR) {
            if (any) out.append(std::exchange(record, LogbookRow(NCOLS)));
            any = false;
            continue;
        }
        if (tag.length < 0) continue;

        // Some programs count UTF-8 bytes; read by characters their values run
        // into the next tag, or swallow it whole.
        const qsizetype start = tag.end;
        const qsizetype by_chars = advance_chars(body, start, tag.length);
        const qsizetype by_bytes = advance_utf8_bytes(body, start, tag.length);
        qsizetype end = by_chars;
        if (by_bytes != by_chars) {
            const bool chars_fit = ends_cleanly(body, by_chars);
            const bool bytes_fit = by_bytes >= 0 && ends_cleanly(body, by_bytes);
            if (chars_fit && !bytes_fit) {
                seen.by_chars = true;
            } else if (bytes_fit && !chars_fit) {
                seen.by_bytes = true;
                end = by_bytes;
            } else if (bytes_fit && swallows_tag(body, by_bytes, by_chars)) {
                seen.swallowing = true;
                if (bytes_when_swallowing) end = by_bytes;
            }
        }
        pos = end;
        if (column < 0) continue;
        const QStringView value = body.sliced(start, end - start).trimmed();
        if (value.isEmpty() || !record[column].isEmpty()) continue;
        record[column] = normalised(column, value);
        any = true;
    }
    if (any) out.append(record);
    return out;
}

}  // namespace

QString format_adif(const QList<LogbookRow>& rows, const QString& station_callsign,
                    const QString& program) {
    QString out;
    out.reserve(256 + rows.size() * 160);
    out.append(u"ADIF export by ");
    out.append(program);
    out.append(u"\n\n");
    if (!program.isEmpty()) {
        append_field(out, "PROGRAMID", program);
        out.append(u'\n');
    }
    const QString station = station_callsign.toUpper();
    if (!station.isEmpty()) {
        append_field(out, "STATION_CALLSIGN", station);
        out.append(u'\n');
    }
    out.append(u"<EOH>\n\n");

    std::u16string scratch;
    for (const LogbookRow& row : rows) {
        bool any = false;
        for (int i = 0; i < NCOLS; ++i) {
            QStringView v = i < row.size() ? QStringView(row[i]).trimmed() : QStringView();
            if (v.isEmpty()) continue;
            if (i == COL_DATE) v = without(v, u"-/", scratch);
            if (i == COL_TIME) v = without(v, u":", scratch);
            if (any) out.append(u' ');
            append_field(out, FIELDS[i].tag, v);
            any = true;
        }
        if (any) out.append(u" <EOR>\n");
    }
    return out;
}

QList<LogbookRow> parse_adif(QStringView text) {
    const qsizetype eoh = find_eoh(text);
    const QStringView body = eoh < 0 ? text : text.sliced(eoh + 5);
    Counting seen;
    QList<LogbookRow> rows = read_body(body, false, seen);
    // Where characters would take a whole tag, a byte-counted file is the likelier
    // reading, unless the file has shown elsewhere that it counts characters, or
    // is one of ours, which always do.
    if (seen.swallowing && !(seen.by_chars && !seen.by_bytes) &&
        !(eoh >= 0 && written_by_us(text.first(eoh)))) {
        Counting again;
        rows = read_body(body, true, again);
    }
    return rows;
}

}  // namespace app::adif
