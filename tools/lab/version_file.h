#pragma once
// The maker's version file, as the update check reads it, on a lab web server:
// GET /software/tarvo/VERSION in each of the forms the check must cope with.

#include "tools/lab/web_server.h"

#include <QByteArray>
#include <QString>

namespace lab {

inline constexpr char VERSION_FILE_PATH[] = "/software/tarvo/VERSION";

enum class VersionFile {
    Plain,        // content as it is, as text/plain ("1.06", or "1.06\nmore lines")
    Json,         // content is the JSON text, served as application/json
    Empty,        // a zero-length file (content ignored)
    Broken,       // a JSON object cut short, then bytes that are not UTF-8 (content ignored)
    Unreachable,  // the server stops: nothing listens on its port any more
};

// Sets up (or replaces) the version file route on server.
void serve_version_file(WebServer& server, VersionFile form, const QByteArray& content = {});

// A JSON object with "version" and, when not empty, "notes" and "url".
QByteArray version_json(const QString& version, const QString& notes = {}, const QString& url = {});

}  // namespace lab
