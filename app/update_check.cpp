#include "app/update_check.h"

#include "core/errors.h"
#include "core/net/http_client.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QLocale>
#include <QStringView>
#include <QUrl>
#include <algorithm>

namespace app::update {

namespace {

// A member as text the way the file's author most likely meant it: a version
// written as a JSON number (1.06) reads as "1.06".
QString member_text(const QJsonValue& value) {
    switch (value.type()) {
        case QJsonValue::String:
            return value.toString();
        case QJsonValue::Double:
            return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
        case QJsonValue::Bool:
            return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        default:
            return {};
    }
}

// Only a web page may be handed to the desktop's URL handler: a file, a script
// or some other scheme's handler has no business being started by a remote file.
bool is_web_page(const QString& url) {
    if (url.isEmpty()) return false;
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    return parsed.isValid() && (scheme == u"https" || scheme == u"http") &&
           !parsed.host().isEmpty();
}

// The runs of decimal digits as numbers, each kept as its digits without
// leading zeros ("" for zero), so that no run is too long to compare.
QList<QStringView> numbers(const QString& text) {
    QList<QStringView> out;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        if (!(text[i] >= u'0' && text[i] <= u'9')) {
            ++i;
            continue;
        }
        while (i < n && text[i] == u'0') ++i;
        const qsizetype start = i;
        while (i < n && text[i] >= u'0' && text[i] <= u'9') ++i;
        out.append(QStringView(text).mid(start, i - start));
    }
    return out;
}

int compare_number(QStringView a, QStringView b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

}  // namespace

QString download_page(System system) {
    QString page = QString::fromLatin1(SITE) + QString::fromLatin1(DOWNLOAD_PATH);
    switch (system) {
        case System::Linux:
            return page + QStringLiteral("amd64/");
        case System::Windows:
            return page + QStringLiteral("win64/");
        case System::Other:
            break;
    }
    return page;
}

QString download_page() {
#if defined(Q_OS_LINUX)
    return download_page(System::Linux);
#elif defined(Q_OS_WIN)
    return download_page(System::Windows);
#else
    return download_page(System::Other);
#endif
}

std::optional<Release> parse(const QByteArray& body) {
    QString text = QString::fromUtf8(body);
    // Editors on Windows like to start a UTF-8 file with a byte-order mark.
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    text = text.trimmed();

    Release release;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error == QJsonParseError::NoError && doc.isObject()) {
        const QJsonObject object = doc.object();
        release.version = member_text(object.value(QStringLiteral("version"))).trimmed();
        release.url = member_text(object.value(QStringLiteral("url"))).trimmed();
        release.notes = member_text(object.value(QStringLiteral("notes"))).trimmed();
    } else {
        const auto end = std::find_if(text.cbegin(), text.cend(),
                                      [](QChar c) { return c == u'\n' || c == u'\r'; });
        release.version = text.left(end - text.cbegin()).trimmed();
    }
    if (!is_web_page(release.url)) release.url = download_page();
    if (release.version.isEmpty()) return std::nullopt;
    return release;
}

std::optional<Release> fetch(core::net::HttpClient& client, const QString& site) {
    const core::net::HttpResponse response =
        client.get(core::net::build_url(site, QString::fromLatin1(VERSION_PATH)));
    // An error page or a redirect is no version file; reading its first line
    // would report "up to date" for a site that is broken.
    if (response.status < 200 || response.status >= 300)
        throw core::NetworkError(QStringLiteral("HTTP %1").arg(response.status),
                                 core::NetworkError::Kind::HttpStatus);
    return parse(response.body);
}

std::optional<Release> fetch(const QString& user_agent, double timeout, const QString& site,
                             const QString& ca_file,
                             std::shared_ptr<const core::net::HttpCancel> cancel) {
    core::net::HttpClient client;
    client.set_user_agent(user_agent);
    client.set_timeout(timeout);
    if (!ca_file.isEmpty()) client.set_ca_file(ca_file);
    client.set_limits({.body = MAX_FILE});
    client.set_cancel(std::move(cancel));
    return fetch(client, site);
}

bool is_newer(const QString& remote, const QString& local) {
    QList<QStringView> r = numbers(remote);
    if (r.isEmpty()) return false;
    QList<QStringView> l = numbers(local);
    const qsizetype n = std::max(r.size(), l.size());
    // Missing places count as zero, and zero is the empty run.
    r.resize(n);
    l.resize(n);
    for (qsizetype i = 0; i < n; ++i) {
        if (const int c = compare_number(r[i], l[i]); c != 0) return c > 0;
    }
    return false;
}

}  // namespace app::update
