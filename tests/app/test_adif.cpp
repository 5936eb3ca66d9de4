// ADIF writing and reading: the export's exact text, the reader's rules on
// tables of small inputs, whole files of this program and of byte-counting
// loggers, and robustness against anything at all.
#include "app/adif.h"
#include "tests/support/fuzz.h"

#include "tests/support/printers.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>
#include <map>
#include <ostream>
#include <random>
#include <string>

namespace {

using app::LogbookRow;
using app::NCOLS;
using app::adif::format_adif;
using app::adif::parse_adif;

// Decodes a literal as UTF-8, so "José" becomes four characters, not five bytes; the lengths in
// the tables below count on that. Reading stops at the first NUL.
QString q(const char* s) {
    return QString::fromUtf8(s);
}

// A row given by column name; the rest empty.
LogbookRow fields(std::initializer_list<std::pair<const char*, const char*>> set) {
    // Starts with NCOLS null strings. QString compares null and empty as equal, so a column left
    // out here matches an empty field in a parsed row.
    LogbookRow r(NCOLS);
    for (const auto& [column, value] : set) {
        // A linear search for the column name; i ends at NCOLS when no name matches.
        int i = 0;
        while (i < NCOLS && qstrcmp(app::COLUMNS[i], column) != 0) ++i;
        // A misspelt column fails the test here. ASSERT_LT cannot be used in a function that
        // returns a value, so execution goes on and the next check keeps the write inside the row.
        EXPECT_LT(i, NCOLS) << column;
        if (i < NCOLS) r[i] = q(value);
    }
    return r;
}

// Builds a row by position, in column order, where fields() goes by name. The tests rely on
// fit_row to pad short lists: realistic_rows() starts from full({}) and then writes up to index
// 12.
LogbookRow full(std::initializer_list<const char*> values) {
    QStringList l;
    for (const char* v : values) l.append(q(v));
    return app::fit_row(l);
}

// An array rather than a pointer, because body_of() takes its length with sizeof. The 11 is the
// length of "parlonet-py".
const char HEADER[] = "ADIF export by parlonet-py\n\n<PROGRAMID:11>parlonet-py\n<EOH>\n\n";

// The record lines of an export, header checked and cut off.
QString body_of(const QString& text) {
    EXPECT_TRUE(text.startsWith(q(HEADER))) << text.toStdString();
    // sizeof includes the terminating NUL, hence the minus one. Bytes and characters agree here
    // because HEADER is plain ASCII; an accent in it would make this cut too long.
    return text.mid(static_cast<qsizetype>(sizeof HEADER) - 1);
}

TEST(FormatAdif, Header) {
    // No rows still gives a complete header, and without a call sign the STATION_CALLSIGN line is
    // left out.
    EXPECT_EQ(format_adif({}), q(HEADER));
    // The station call is written in upper case: "ea1abc" becomes EA1ABC with length 6.
    EXPECT_EQ(format_adif({}, q("ea1abc")),
              q("ADIF export by parlonet-py\n\n<PROGRAMID:11>parlonet-py\n"
                "<STATION_CALLSIGN:6>EA1ABC\n<EOH>\n\n"));
    // Header lengths count characters too: "Logueño" is 7 characters but 8 bytes in UTF-8, and
    // "Q1ÑÑ" is 4 characters but 6 bytes. The lower-case ñ must be raised as well.
    EXPECT_EQ(format_adif({}, q("Q1ñÑ"), q("Logueño")),
              q("ADIF export by Logueño\n\n<PROGRAMID:7>Logueño\n<STATION_CALLSIGN:4>Q1ÑÑ\n"
                "<EOH>\n\n"));
}

TEST(FormatAdif, RecordLines) {
    // Each row is exported alone and compared with its exact line. Separators go before the length
    // is taken: "18:42:30" becomes 184230 with length 6, while the dots of "1.9.26" stay. "73
    // \U0001F4FB!" has length 5 although it takes six QChars, and a line break counts as one
    // character: 8 + 1 + 5 + 8 + 3 gives the 25 of the two-line comment.
    const struct {
        LogbookRow row;
        // The text expected after the header; empty when the row must leave no line at all.
        const char* line;
    } cases[] = {
        {full({"2026-09-01", "18:42", "Q1XYZ", "2m", "FM", "59", "59"}),
         "<QSO_DATE:8>20260901 <TIME_ON:4>1842 <CALL:5>Q1XYZ <BAND:2>2m <MODE:2>FM "
         "<RST_SENT:2>59 <RST_RCVD:2>59 <EOR>\n"},
        {full({"2026/09/01", "  18:42 ", " Q1XYZ\t"}),
         "<QSO_DATE:8>20260901 <TIME_ON:4>1842 <CALL:5>Q1XYZ <EOR>\n"},
        // conversion is textual only; blanks uncovered by it are trimmed too
        {full({"1.9.26", "18:42:30", "", "", "", "", "", "", "", "", "", "", ""}),
         "<QSO_DATE:6>1.9.26 <TIME_ON:6>184230 <EOR>\n"},
        {full({"- 2026-09-01", ": 18:42"}), "<QSO_DATE:8>20260901 <TIME_ON:4>1842 <EOR>\n"},
        // every column in order, with the tags of the table
        {full({"d", "t", "c", "b", "m", "s", "r", "n", "h", "g", "f", "l", "x"}),
         "<QSO_DATE:1>d <TIME_ON:1>t <CALL:1>c <BAND:1>b <MODE:1>m <RST_SENT:1>s <RST_RCVD:1>r "
         "<NAME:1>n <QTH:1>h <GRIDSQUARE:1>g <FREQ:1>f <QSL_SENT:1>l <COMMENT:1>x <EOR>\n"},
        // lengths in characters, a character outside the BMP counted once
        {fields({{"name", "José Müller"}, {"qth", "Łódź"}, {"comment", "73 \U0001F4FB!"}}),
         "<NAME:11>José Müller <QTH:4>Łódź <COMMENT:5>73 \U0001F4FB! <EOR>\n"},
        {fields({{"comment", "line one\nline <CALL:3>ABC"}}),
         "<COMMENT:25>line one\nline <CALL:3>ABC <EOR>\n"},
        // nothing to write, no line
        {LogbookRow(NCOLS), ""},
        {full({" ", "\t", "", "  "}), ""},
        {LogbookRow{}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(body_of(format_adif({c.row})), q(c.line));
    }
    // A short row is fitted, a long one cut at 13 fields.
    QStringList long_row = full({"2026-09-01"});
    // full() gave 13 fields, so the row now has 15. Neither "extra" nor "more" may show up in the
    // output, while the two-field row beside it must export as if padded.
    long_row.append(QStringList{q("extra"), q("more")});
    EXPECT_EQ(body_of(format_adif({QStringList{q("2026-09-01"), q("18:42")}, long_row})),
              q("<QSO_DATE:8>20260901 <TIME_ON:4>1842 <EOR>\n<QSO_DATE:8>20260901 <EOR>\n"));
}

// One reading test: a label for the failure message, the text to parse, and the records expected
// from it in order. An empty list means that no record may come out.
struct ReadCase {
    const char* what;
    const char* text;
    QList<LogbookRow> rows;
};

void check(const ReadCase& c) {
    // The failing line is the same for each case, so the trace carries the label and the input to
    // tell them apart.
    SCOPED_TRACE(std::string(c.what) + ": " + c.text);
    // Whole lists are compared, so a record too many or too few fails just like a wrong field.
    EXPECT_EQ(parse_adif(q(c.text)), c.rows);
}

// Covers how tags are recognised, how records begin and end, and which value a column keeps. An
// open record at the end of the text still counts; a record without values does not.
TEST(ParseAdif, TagsAndRecords) {
    // Some cases hang on exact counts. In "unknown tags skipped" the value of APP_X_Y is the eight
    // characters "<CALL:3>", so no call is read from them. "Absurd length" runs to the end of the
    // text and takes the <EOR> into the comment. In "first value wins" TIME_OFF feeds the same
    // column as TIME_ON and stands first, so 19:00 is kept and 18:42 is ignored.
    const ReadCase cases[] = {
        {"typical",
         "<EOH><QSO_DATE:8>20260901 <TIME_ON:4>1842 <CALL:5>Q1XYZ <BAND:2>2m <EOR>",
         {full({"2026-09-01", "18:42", "Q1XYZ", "2m"})}},
        {"lower-case tags",
         "<eoh><call:5>q1xyz<Band:2>2m<eor>",
         {fields({{"call", "Q1XYZ"}, {"band", "2m"}})}},
        {"type indicator",
         "<QSO_DATE:8:D>20260901<CALL:5:S>Q1XYZ<EOR>",
         {fields({{"qso_date", "2026-09-01"}, {"call", "Q1XYZ"}})}},
        {"header ignored",
         "x <CALL:5>HEADR <PROGRAMID:3>abc\n<EOH>\n<CALL:5>Q1XYZ<EOR>",
         {fields({{"call", "Q1XYZ"}})}},
        {"header marker in any case",
         "<ADIF_VER:5>3.1.4<eOh><CALL:2>K1<EOR>",
         {fields({{"call", "K1"}})}},
        {"no header, read whole",
         "<CALL:2>K1<EOR><CALL:2>K2<EOR>",
         {fields({{"call", "K1"}}), fields({{"call", "K2"}})}},
        {"only a header", "ADIF export\n<PROGRAMID:3>abc\n<EOH>\n", {}},
        {"empty text", "", {}},
        {"no tags at all", "QSO with Q1XYZ on 2m", {}},
        {"two EOR, no empty record",
         "<CALL:2>K1<EOR>\n<EOR><eor><CALL:2>K2<EOR>",
         {fields({{"call", "K1"}}), fields({{"call", "K2"}})}},
        {"open record at the end",
         "<EOH><CALL:2>K1<EOR><CALL:2>K2 <NAME:3>Ann",
         {fields({{"call", "K1"}}), fields({{"call", "K2"}, {"name", "Ann"}})}},
        {"length beyond the text",
         "<CALL:5>Q1XYZ <COMMENT:50> short  ",
         {fields({{"call", "Q1XYZ"}, {"comment", "short"}})}},
        {"absurd length",
         "<CALL:2>K1 <COMMENT:99999999999999999999999999>rest <EOR>",
         {fields({{"call", "K1"}, {"comment", "rest <EOR>"}})}},
        {"value trimmed", "<NAME:9>  Ann \t\n <EOR>", {fields({{"name", "Ann"}})}},
        {"empty values ignored", "<CALL:0><NAME:3>   <EOR>", {}},
        {"aliases",
         "<NOTES:2>hi<TIME_OFF:4>1900<QSL_RCVD:1>Y<EOR>",
         {fields({{"comment", "hi"}, {"time_on", "19:00"}, {"qsl", "Y"}})}},
        {"first value wins",
         "<TIME_OFF:4>1900<TIME_ON:4>1842<COMMENT:1>a<NOTES:1>b<CALL:2>K1<CALL:2>K2<EOR>",
         {fields({{"time_on", "19:00"}, {"comment", "a"}, {"call", "K1"}})}},
        {"empty value does not hold the column",
         "<NAME:0><NAME:3>Ann<EOR>",
         {fields({{"name", "Ann"}})}},
        {"first wins per record only",
         "<CALL:2>K1<EOR><CALL:2>K2<EOR>",
         {fields({{"call", "K1"}}), fields({{"call", "K2"}})}},
        {"unknown tags skipped with their values",
         "<APP_X_Y:8><CALL:3> <MY_NAME:3>Bob<CALL:2>K1<EOR>",
         {fields({{"call", "K1"}})}},
        {"bare and repeated markers skipped",
         "<EOH><APP><EOH><CALL:2>K1<EOH><EOR>",
         {fields({{"call", "K1"}})}},
        {"malformed tags are plain text",
         "<CALL:>x <CALL:2x>y <CALL:2:>z <:2>ab <CALL 2>cd <CA-LL:2>ef <CALL:2:DX>gh "
         "<CALL:2>K1<EOR>",
         {fields({{"call", "K1"}})}},
        {"tag without length but with type",
         "<CALL:S>K9<CALL:2>K1<EOR>",
         {fields({{"call", "K1"}})}},
        {"long unknown name",
         "<THIS_IS_A_VERY_LONG_TAG_NAME:2>xx<CALL:2>K1<EOR>",
         {fields({{"call", "K1"}})}},
    };
    for (const ReadCase& c : cases) check(c);
}

// A value is taken by its length and not searched for tags, so markers inside it end neither the
// field, the record nor the header.
TEST(ParseAdif, ValuesHoldingTagLikeText) {
    // The lengths cover the markup: "see <CALL:3>ABC" is 4 + 8 + 3 = 15 characters and
    // "a<EOR>b<EOR>" is 12. In "value cutting a tag" the two characters are "a<"; what remains,
    // "CALL:3>ABC", has lost its bracket and is plain text, so no call is read.
    const ReadCase cases[] = {
        {"comment with a call tag",
         "<COMMENT:15>see <CALL:3>ABC <EOR>",
         {fields({{"comment", "see <CALL:3>ABC"}})}},
        {"comment with a record end",
         "<CALL:2>K1 <COMMENT:12>a<EOR>b<EOR> <EOR>",
         {fields({{"call", "K1"}, {"comment", "a<EOR>b<EOR>"}})}},
        {"comment with a header end",
         "<EOH><COMMENT:5><EOH> <CALL:2>K1<EOR>",
         {fields({{"comment", "<EOH>"}, {"call", "K1"}})}},
        // a value ending inside a tag hides that tag
        {"value cutting a tag", "<COMMENT:2>a<CALL:3>ABC<EOR>", {fields({{"comment", "a<"}})}},
        {"skipped value holding tags",
         "<APP_NOTE:12><CALL:2>XX a<CALL:2>K1<EOR>",
         {fields({{"call", "K1"}})}},
    };
    for (const ReadCase& c : cases) check(c);
}

// Conversion goes by shape alone. Eight ASCII digits get dashes, and four or six digits get a
// colon with the seconds dropped: 184230 reads as 18:42. Other lengths, a letter O among the
// digits or full-width digits leave the text as it was. Call signs are raised to upper case, while
// locators and modes keep their case.
TEST(ParseAdif, DatesTimesAndCallsigns) {
    const struct {
        const char* tag;
        const char* value;
        // The column that must receive the value. It can differ from the tag: TIME_OFF lands in
        // time_on.
        const char* column;
        const char* read;
    } cases[] = {
        {"QSO_DATE", "20260901", "qso_date", "2026-09-01"},
        {"QSO_DATE", "2026-09-01", "qso_date", "2026-09-01"},
        {"QSO_DATE", "2026091", "qso_date", "2026091"},
        {"QSO_DATE", "202609011", "qso_date", "202609011"},
        {"QSO_DATE", "2026O901", "qso_date", "2026O901"},
        {"QSO_DATE", " 20260901 ", "qso_date", "2026-09-01"},
        {"QSO_DATE", "２０２６０９０１", "qso_date", "２０２６０９０１"},  // not ASCII digits
        {"TIME_ON", "184230", "time_on", "18:42"},
        {"TIME_ON", "1842", "time_on", "18:42"},
        {"TIME_ON", "18:42", "time_on", "18:42"},
        {"TIME_ON", "930", "time_on", "930"},
        {"TIME_ON", "18423", "time_on", "18423"},
        {"TIME_ON", "2599", "time_on", "25:99"},  // nothing is validated
        {"TIME_OFF", "184230", "time_on", "18:42"},
        {"CALL", "ea1abc/p", "call", "EA1ABC/P"},
        {"CALL", "q1ñxy", "call", "Q1ÑXY"},
        {"GRIDSQUARE", "im76", "gridsquare", "im76"},
        {"MODE", "fm", "mode", "fm"},
        {"FREQ", "145.500", "freq", "145.500"},
    };
    for (const auto& c : cases) {
        const QString v = q(c.value);
        // The value goes in last, so a percent sign in it could not be taken for a place marker.
        // size() counts UTF-16 units, which equals the character count because no value in the
        // table lies outside the BMP.
        const QString text = QStringLiteral("<%1:%2>%3<EOR>").arg(q(c.tag)).arg(v.size()).arg(v);
        SCOPED_TRACE(text.toStdString());
        // Comparing with a row built by fields() also checks that the other columns stay empty.
        EXPECT_EQ(parse_adif(text), QList<LogbookRow>{fields({{c.column, c.read}})});
    }
}

// Files that count characters, as this program's export does. Reading their lengths as bytes would
// cut "José" (4 characters, 5 bytes) in the middle of the é.
TEST(ParseAdif, LengthsCountCharacters) {
    // The comment with two symbols outside the BMP has 5 characters but 7 QChars, so counting
    // QChars would stop too early. In the last case "北京市" is exactly 9 bytes and "北京市 <EOR>"
    // exactly 9 characters: both readings end cleanly, and the 4 given for "José" has to decide
    // between them.
    const ReadCase cases[] = {
        {"accents",
         "<NAME:4>José<QTH:6>Málaga<EOR>",
         {fields({{"name", "José"}, {"qth", "Málaga"}})}},
        {"outside the BMP",
         "<COMMENT:5>a\U0001F4FBb\U0001F4FBc<CALL:2>K1<EOR>",
         {fields({{"comment", "a\U0001F4FBb\U0001F4FBc"}, {"call", "K1"}})}},
        {"CJK", "<QTH:2>北京<CALL:2>K1<EOR>", {fields({{"qth", "北京"}, {"call", "K1"}})}},
        // nine bytes would end before the record end too, but the name shows that
        // this file counts characters
        {"tag text after CJK in a file counting characters",
         "<NAME:4>José <COMMENT:9>北京市 <EOR> <EOR>",
         {fields({{"name", "José"}, {"comment", "北京市 <EOR>"}})}},
    };
    for (const ReadCase& c : cases) check(c);
}

// How a logger that counts UTF-8 bytes writes a field.
QString byte_field(const char* tag, const QString& value) {
    // The length is that of the UTF-8 encoding: "José" gives <NAME:5>José. The value is the last
    // argument, so percent signs in it are not treated as place markers.
    return QStringLiteral("<%1:%2>%3").arg(q(tag)).arg(value.toUtf8().size()).arg(value);
}

// Nothing in a file declares which count it uses, so the reader has to judge from where each
// reading ends. These cases set out when bytes win and when characters stay.
TEST(ParseAdif, ByteCountedLengthsAreReadByBytes) {
    // "José María" is 10 characters and 12 bytes: twelve characters would reach past the space and
    // take the "<" of the next tag, so bytes win. "김민준" with length 9 is the harder one, since
    // nine characters end exactly after " <EOR>"; taking that whole tag would merge two records,
    // so bytes win again. "éééé <EO" with length 8 takes only part of a tag, and there the
    // character count stays.
    const ReadCase cases[] = {
        {"no separator",
         "<NAME:5>José<CALL:5>EA1AB<EOR>",
         {fields({{"name", "José"}, {"call", "EA1AB"}})}},
        // one accent: the separator absorbs the extra character either way
        {"one accent, space separated",
         "<NAME:7>Begoña <QTH:6>Cádiz <EOR>",
         {fields({{"name", "Begoña"}, {"qth", "Cádiz"}})}},
        {"two accents, space separated",
         "<NAME:12>José María <QTH:9>A Coruña <EOR>",
         {fields({{"name", "José María"}, {"qth", "A Coruña"}})}},
        {"newline separated",
         "<QTH:9>A Coruña\n<NAME:12>José María\n<EOR>\n",
         {fields({{"qth", "A Coruña"}, {"name", "José María"}})}},
        {"five accents before the record end",
         "<CALL:2>K1 <NAME:16>Íñigo Ñúñez <EOR>",
         {fields({{"call", "K1"}, {"name", "Íñigo Ñúñez"}})}},
        {"outside the BMP",
         "<COMMENT:7>73 \U0001F4FB<CALL:2>K1<EOR>",
         {fields({{"comment", "73 \U0001F4FB"}, {"call", "K1"}})}},
        {"unknown tag", "<APP_LOG_OP:5>Peña<CALL:2>K1<EOR>", {fields({{"call", "K1"}})}},
        {"tag-like text inside",
         "<COMMENT:25>Señal <CALL:3>ABC fuerte<CALL:2>K1<EOR>",
         {fields({{"comment", "Señal <CALL:3>ABC fuerte"}, {"call", "K1"}})}},
        // where the character count fits it stays, even if the byte count would too
        {"characters fit", "<NAME:3>é <<EOR>", {fields({{"name", "é <"}})}},
        {"characters fit at the end", "<NAME:6>Señor", {fields({{"name", "Señor"}})}},
        // a byte count ending inside a character is no reading
        {"junk after a character count",
         "<NAME:4>José (op) <CALL:2>K1<EOR>",
         {fields({{"name", "José"}, {"call", "K1"}})}},
        // ASCII: both counts agree, junk after the value is just junk
        {"ascii with junk",
         "<CALL:5>Q1XYZjunk<NAME:3>Annie<EOR>",
         {fields({{"call", "Q1XYZ"}, {"name", "Ann"}})}},
        // both counts end cleanly, but nine characters would take the record end
        // with them and merge two records
        {"characters would swallow a whole tag",
         "<NAME:9>김민준 <EOR><CALL:2>K1<EOR>",
         {fields({{"name", "김민준"}}), fields({{"call", "K1"}})}},
        {"characters would swallow a whole tag at the end",
         "<CALL:2>K1 <QTH:9>北京市 <APP>",
         {fields({{"call", "K1"}, {"qth", "北京市"}})}},
        // a tag only begun inside the character count is not swallowed
        {"characters take half a tag", "<NAME:8>éééé <EO<EOR>", {fields({{"name", "éééé <EO"}})}},
    };
    for (const ReadCase& c : cases) check(c);
}

// Rows a real logbook holds: accents, other scripts, comments with markup.
QList<LogbookRow> realistic_rows(int count, std::uint32_t seed) {
    // The sequence of mt19937 is set by the C++ standard, and plain modulo is used instead of a
    // library distribution, whose results may differ between implementations. The same seed
    // therefore gives the same rows everywhere.
    std::mt19937 rng(seed);
    // Taking the list by reference keeps its array type, so the sizeof division yields the number
    // of elements. A list that had decayed to a pointer would give a wrong count.
    auto pick = [&](auto const& list) { return q(list[rng() % (sizeof list / sizeof list[0])]); };
    // The empty entry leaves some rows without a name, so skipped fields are exercised too. The
    // texts carry no blanks at their ends, because the reader would trim them and the comparison
    // would fail.
    const char* names[] = {"José",  "María José", "Jürgen", "Łukasz",  "Ærøskøbing Jens", "Ann",
                           "Björk", "Zoë",        "Ñoño",   "Дмитрий", "李小龙",          ""};
    const char* qths[] = {"Málaga", "A Coruña",  "Zürich", "Kraków",
                          "東京",   "Reykjavík", "",       "Lyon"};
    // Several comments hold complete tags. They survive a round trip only if the reader honours
    // the length before the markup.
    const char* comments[] = {"",
                              "tnx QSO 73",
                              "heard via <CALL:3>ABC relay",
                              "first <EOR> on 70cm",
                              "señal 5/9 \U0001F4FB",
                              "multi\nline",
                              "a < b > c",
                              "<NOTES:4>none"};
    const char* bands[] = {"2m", "70cm", "6m", ""};
    const char* modes[] = {"FM", "DIGITALVOICE", "PARLONET", "SSB"};
    // Upper case only: the reader raises call signs, so a lower-case letter would not come back
    // the same.
    auto letter = [&] { return QChar(static_cast<char16_t>(u'A' + rng() % 26)); };
    QList<LogbookRow> rows;
    for (int i = 0; i < count; ++i) {
        const QString call = QStringLiteral("%1%2%3%4%5")
                                 .arg(letter())
                                 .arg(letter())
                                 .arg(rng() % 10)
                                 .arg(letter())
                                 .arg(letter());
        rows.append(full({}));
        // Valid until the next append to rows, which may move the elements; it is fetched anew in
        // each turn of the loop.
        LogbookRow& r = rows.last();
        // Month 1 to 12 and day 1 to 28, which exists in every month, padded to two digits because
        // the reader puts dashes only into eight digits.
        r[0] = QStringLiteral("2026-%1-%2")
                   .arg(1 + rng() % 12, 2, 10, QChar(u'0'))
                   .arg(1 + rng() % 28, 2, 10, QChar(u'0'));
        // No seconds, since the reader drops them and they could not be compared afterwards.
        r[1] = QStringLiteral("%1:%2")
                   .arg(rng() % 24, 2, 10, QChar(u'0'))
                   .arg(rng() % 60, 2, 10, QChar(u'0'));
        r[2] = call;
        r[3] = pick(bands);
        r[4] = pick(modes);
        r[5] = QStringLiteral("5%1").arg(1 + rng() % 9);
        r[6] = QStringLiteral("59");
        r[7] = pick(names);
        r[8] = pick(qths);
        r[9] = rng() % 2 ? QStringLiteral("IN80") : QString();
        r[10] =
            rng() % 2 ? QStringLiteral("145.%1").arg(rng() % 1000, 3, 10, QChar(u'0')) : QString();
        // One row in three is marked "Y"; the other two keep the field empty.
        r[11] = rng() % 3 ? QString() : QStringLiteral("Y");
        r[12] = pick(comments);
    }
    return rows;
}

TEST(AdifRoundTrip, ExportReadsBackIntoTheSameRows) {
    QList<LogbookRow> rows = {
        full({"2026-09-01", "18:42", "Q1XYZ", "2m", "FM", "59", "59", "José Müller", "Łódź", "JO91",
              "145.500", "Y", "heard via <CALL:3>ABC and <EOR>"}),
        fields({{"qso_date", "2026-09-02"}, {"comment", "<QSO_DATE:8>20000101<EOR>"}}),
        fields({{"call", "K9ZZ"}, {"name", "北京 \U0001F4FB"}, {"comment", "tab\there\nnext"}}),
    };
    // Copied before the next append, because the row added then reads back differently and gets
    // its own expected form below.
    QList<LogbookRow> expected = rows;
    // What does not survive: blanks around a value, lower case in a callsign.
    rows.append(fields({{"call", " ea1abc "}, {"qth", "\tMálaga  "}}));
    // The counterpart of " ea1abc " and "\tMálaga  ": trimmed, with the call in upper case.
    expected.append(fields({{"call", "EA1ABC"}, {"qth", "Málaga"}}));
    EXPECT_EQ(parse_adif(format_adif(rows, q("Q1ABC"))), expected);
    // Counted in bytes, "ééé " would end just before a tag, and nothing else in
    // the file says how it counts: ours count characters, so the tag stays text.
    const QList<LogbookRow> ambiguous = {fields({{"call", "EA7AA"}, {"comment", "ééé <A>"}})};
    // "ééé <A>" is 7 characters, and its first 7 bytes are "ééé ", so length 7 ends cleanly under
    // both readings. The row must come back whole.
    EXPECT_EQ(parse_adif(format_adif(ambiguous)), ambiguous);

    // A whole export of some thousand rows through a file, as the panel writes and reads it.
    const QList<LogbookRow> many = realistic_rows(1500, 99);
    // Removes the directory and the file in it when the test ends, also after a failed assertion.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("logbook.adi"));
    QSaveFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(format_adif(many, q("Q1ABC")).toUtf8());
    // QSaveFile writes to a temporary file and puts it under its final name on commit, so this
    // must come before the file is opened for reading. commit() also returns false if the write
    // before it failed.
    ASSERT_TRUE(out.commit());
    QFile in(path);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QList<LogbookRow> back = parse_adif(QString::fromUtf8(in.readAll()));
    // Must hold before the loop, which indexes both lists. Comparing row by row then names the
    // first row that differs instead of printing all 1500.
    ASSERT_EQ(back.size(), many.size());
    for (qsizetype i = 0; i < many.size(); ++i) ASSERT_EQ(back[i], many[i]) << "row " << i;
}

TEST(AdifRoundTrip, ByteCountingLoggerExport) {
    // Another logger's file: its own header, lengths in UTF-8 bytes, one field a line.
    ASSERT_EQ(byte_field("NAME", q("Íñigo Ñúñez")), q("<NAME:16>Íñigo Ñúñez"));
    const QList<LogbookRow> rows = realistic_rows(300, 7);
    // The header has a byte-counted field too: "OtherLög" is 8 characters and 9 bytes.
    QString text = QStringLiteral("Generated by OtherLog 2.3\n<ADIF_VER:5>3.1.4\n") +
                   byte_field("PROGRAMID", q("OtherLög")) + QStringLiteral("\n<EOH>\n");
    for (const LogbookRow& r : rows) {
        for (int i = 0; i < NCOLS; ++i) {
            QString v = r[i];
            // Date and time are put in the form of the format: 2026-09-01 becomes 20260901, and
            // 18:42 becomes 184200. The reader turns both back, dropping the added seconds, so the
            // result can be compared with the original row.
            if (i == 0) v.remove(u'-');
            if (i == 1) v.remove(u':').append(QStringLiteral("00"));
            // Empty fields are left out, as they read back as empty columns anyway.
            if (!v.isEmpty()) text += byte_field(app::FIELDS[i].tag, v) + u'\n';
        }
        // A tag the reader does not know, with an accent in its value, closes each record.
        // Skipping it must neither lose the record end nor touch a column.
        text += byte_field("APP_OTHERLOG_OPERATOR", q("Peña")) + QStringLiteral("\n<EOR>\n\n");
    }
    const QList<LogbookRow> back = parse_adif(text);
    ASSERT_EQ(back.size(), rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i) ASSERT_EQ(back[i], rows[i]) << "row " << i;
}

TEST(AdifRoundTrip, RandomFieldsSurvive) {
    // Values made of the pieces most likely to confuse a reader.
    const char* pieces[] = {"<", ">", ":",  "3", "<CALL:3>", "<EOR>",  "<eoh>", "é",  "\U0001F4FB",
                            "ñ", " ", "\n", "x", "AB",       "<NAME:", "：",    "\t", "北"};
    // A set seed, so a failing row turns up again on the next run.
    std::mt19937 rng(4242);
    QList<LogbookRow> rows;
    for (int i = 0; i < 500; ++i) {
        LogbookRow r = full({"2026-09-01", "18:42", "Q1XYZ"});
        // Starts after date, time and call. Those are converted on the way, so random text in them
        // need not come back unchanged.
        for (int f = 3; f < NCOLS; ++f) {
            QString v;
            // Zero to seven pieces are joined, so some fields stay empty; n is drawn once, when
            // the loop starts.
            for (unsigned n = rng() % 8; n > 0; --n) v += q(pieces[rng() % std::size(pieces)]);
            // The reader trims values, so the expected row must hold them trimmed already.
            r[f] = v.trimmed();
        }
        rows.append(r);
    }
    const QList<LogbookRow> back = parse_adif(format_adif(rows));
    // An "<EOR>" inside a value that was taken for a real record end would show here as a wrong
    // number of rows.
    ASSERT_EQ(back.size(), rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i) ASSERT_EQ(back[i], rows[i]) << "row " << i;
}

// What every reading gives, whatever the input.
void expect_sane(const QString& text) {
    // Returns nothing, as the ASSERT macros require. A failed one leaves only this function, and
    // the calling loop goes on with its next input.
    const QList<LogbookRow> rows = parse_adif(text);
    for (const LogbookRow& r : rows) {
        ASSERT_EQ(r.size(), NCOLS);
        bool any = false;
        for (const QString& f : r) {
            any = any || !f.isEmpty();
            // Values come out trimmed however odd the input; trimming twice must change nothing.
            ASSERT_EQ(f, f.trimmed());
        }
        // A record in which no field was filled must not be returned, whatever markers the text
        // held.
        ASSERT_TRUE(any) << "empty record";
    }
}

TEST(ParseAdifRobustness, AnyInputGivesRowsOrNone) {
    // Counts what was really tried, for the check at the end of the test.
    int inputs = 0;
    for (const QByteArray& b : support::random_inputs(2000, 400)) {
        // Each byte string is decoded in two ways. UTF-8 decoding replaces invalid sequences,
        // whereas Latin-1 maps each byte to the character of the same number, so control bytes and
        // high bytes reach the parser as they are.
        expect_sane(QString::fromUtf8(b));
        expect_sane(QString::fromLatin1(b));
        inputs += 2;
    }
    // Every prefix of real files, and copies with bytes flipped.
    QList<QByteArray> samples{
        format_adif(realistic_rows(3, 1), q("Q1ABC")).toUtf8(),
        QByteArray("<ADIF_VER:5>3.1.4<EOH><NAME:5>Jos\xc3\xa9<QSO_DATE:8:D>20260901 "
                   "<TIME_ON:6>184230<COMMENT:15>see <CALL:3>ABC<EOR>"),
    };
    for (const QByteArray& b : support::mangled_inputs(samples, 300)) {
        expect_sane(QString::fromUtf8(b));
        ++inputs;
    }
    // Soups of tag pieces, which random bytes almost never form.
    const char* pieces[] = {"<",    ">",   ":",          "0",    "7",        "99999999999999999999",
                            "CALL", "eor", "EOH",        "NAME", "TIME_OFF", "QSO_DATE",
                            ":D",   "é",   "\U0001F4FB", " ",    "\n",       "x"};
    std::mt19937 rng(31337);
    for (int i = 0; i < 3000; ++i) {
        QString s;
        // Up to 59 pieces a text; the very long digit string among them also gives lengths that
        // overflow 64 bits.
        for (unsigned n = rng() % 60; n > 0; --n) s += q(pieces[rng() % std::size(pieces)]);
        expect_sane(s);
        ++inputs;
    }
    // Lone surrogates cannot come from UTF-8 but can be handed in.
    QString lone = q("<NAME:3>a");
    // A high surrogate followed by "b" has no partner, yet lies inside a value counted as three
    // characters.
    lone += QChar(0xD83D);
    lone += q("b<EOR><CALL:2>");
    // A low surrogate at the very end, where the tag before it promises two characters.
    lone += QChar(0xDCFB);
    expect_sane(lone);
    // The soups alone make 3000, so more than 2000 must have come from the generators. Without
    // this check the test would also pass if they returned nothing.
    EXPECT_GT(inputs, 5000);
}

// Lengths around the limits of integer types: 2^63 - 1, 2^63, 2^64 + 1, 2^32 and 2^31. A parser
// that wrapped would read 2^64 + 1 as 1 and, in 32 bits, 2^32 as 0. The last text has many leading
// zeros but means a plain 3.
TEST(ParseAdifRobustness, HugeLengths) {
    const char* texts[] = {
        "<CALL:9223372036854775807>K1",
        "<CALL:9223372036854775808>K1",
        "<CALL:18446744073709551617>K1<EOR>",
        "<COMMENT:4294967296>x<CALL:2>K1",
        "<CALL:2147483648>",
        "<NAME:00000000000000000000000000000000000003>Ann<EOR>",
    };
    for (const char* t : texts) {
        SCOPED_TRACE(t);
        expect_sane(q(t));
    }
    // A length far beyond the text takes what is there, and the record counts although no <EOR>
    // follows.
    EXPECT_EQ(parse_adif(q(texts[0])), QList<LogbookRow>{fields({{"call", "K1"}})});
    EXPECT_EQ(parse_adif(q(texts[5])), QList<LogbookRow>{fields({{"name", "Ann"}})});
    // A length as long as the text itself.
    const QString big =
        QStringLiteral("<COMMENT:%1>").arg(qsizetype(1) << 40) + QString(100000, u'<');
    // The tag promises 2^40 characters and 100000 follow. The value must be cut to those, with
    // none of the "<" taken for the start of a tag.
    const QList<LogbookRow> rows = parse_adif(big);
    ASSERT_EQ(rows.size(), 1);
    // Index 12 is the comment, the last of the 13 columns.
    EXPECT_EQ(rows[0][12].size(), 100000);
}

}  // namespace
