/*
 * Publishes a version file on a lab web server as a route with a fixed body and content type, and
 * builds the JSON text for such a file.
 */
#include "tools/lab/version_file.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace lab {

void serve_version_file(WebServer& server, VersionFile form, const QByteArray& content) {
    // Returns before any route is set, since a stopped server has nothing to answer with.
    if (form == VersionFile::Unreachable) {
        server.stop();
        return;
    }
    QByteArray body;
    QByteArray type = "text/plain; charset=utf-8";
    switch (form) {
        case VersionFile::Plain:
            body = content;
            break;
        case VersionFile::Json:
            body = content;
            type = "application/json";
            break;
        case VersionFile::Empty:
            break;
        case VersionFile::Broken:
            // The string after "version" is never closed, and the bytes FF and FE can't occur in
            // UTF-8.
            body = QByteArray("{\"version\": \"1.") + QByteArray("\xff\xfe");
            type = "application/json";
            break;
        case VersionFile::Unreachable:
            break;
    }
    // Body and type are captured by copy because the handler runs after this function has
    // returned.
    server.route("GET", QString::fromLatin1(VERSION_FILE_PATH), [body, type](const WebRequest&) {
        WebReply reply = WebReply::text(body);
        reply.content_type = type;
        return reply;
    });
}

QByteArray version_json(const QString& version, const QString& notes, const QString& url) {
    QJsonObject object{{QStringLiteral("version"), version}};
    if (!notes.isEmpty()) object.insert(QStringLiteral("notes"), notes);
    if (!url.isEmpty()) object.insert(QStringLiteral("url"), url);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

}  // namespace lab
