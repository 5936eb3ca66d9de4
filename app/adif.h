#pragma once
// ADIF in its tagged text form (.adi): writing the logbook out and reading other
// programs' exports in. Neither direction ever fails; text that is not ADIF
// simply gives no rows.

#include "app/logbook_db.h"

#include <QList>
#include <QString>
#include <QStringView>

namespace app::adif {

// Written as PROGRAMID and in the first line of every export.
inline constexpr char PROGRAM_ID[] = "parlonet-py";

// The export text: a short header, then one line per non-empty row, all ended by
// "\n". Lengths count characters (code points), as parse_adif reads them.
QString format_adif(const QList<LogbookRow>& rows, const QString& station_callsign = QString(),
                    const QString& program = QString::fromLatin1(PROGRAM_ID));

// The rows of ADIF text, each of NCOLS fields. Dates of 8 digits become
// YYYY-MM-DD, times of 4 or 6 digits HH:MM, callsigns upper case. Lengths are
// read in characters; a value whose length only makes sense in UTF-8 bytes (as
// some programs write them) is read by bytes, and so is one whose character
// count would take a whole tag with it, unless the file shows elsewhere that it
// counts characters or names this program as its PROGRAMID.
QList<LogbookRow> parse_adif(QStringView text);

}  // namespace app::adif
