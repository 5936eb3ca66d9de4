/*
 * Downloads an XML list of proxies over HTTP, turns it into entries and picks those worth trying.
 * Both fetch overloads end in parse, which walks the document once with a streaming reader and
 * tracks the nesting depth itself. Filtering out busy entries is a separate step, candidates,
 * which the caller applies to the parsed list.
 */
#include "core/proxy_list.h"

#include "core/errors.h"
#include "core/net/http_client.h"

#include <QXmlStreamReader>
#include <optional>
#include <vector>

namespace core::proxy_list {

namespace {

int port_or_default(const std::optional<QString>& text) {
    if (!text || text->isEmpty()) return DEFAULT_PORT;
    // toInt alone would accept a sign or surrounding spaces, so "+80" falls back here; "70000"
    // passes this loop and fails the range check below.
    for (const QChar c : *text)
        if (c < u'0' || c > u'9') return DEFAULT_PORT;
    bool ok = false;
    const int port = text->toInt(&ok);  // fails on overflow
    return ok && port >= 1 && port <= 65535 ? port : DEFAULT_PORT;
}

// A proxy element whose end tag has not come yet.
struct OpenProxy {
    qsizetype slot;  // its place among the proxies, by start tag
    int depth;
    QString name;
    std::optional<QString> address, port, status;
};

}  // namespace

bool Entry::busy() const {
    return status.compare(QLatin1String(BUSY), Qt::CaseInsensitive) == 0;
}

QList<Entry> parse(const QByteArray& document) {
    // Given the raw bytes, the reader decodes by the XML declaration itself.
    QXmlStreamReader xml(document);
    // A place is taken at the start tag and filled at the end tag, so an outer proxy stays ahead
    // of one nested in it although the inner one closes first. Without an address the place stays
    // empty and is skipped at the end.
    QList<std::optional<Entry>> places;
    std::vector<OpenProxy> open;
    int depth = 0;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            const QStringView tag = xml.name();
            std::optional<QString>* field = nullptr;
            // Only direct children of the innermost open proxy count: with the proxy at depth 2,
            // an address at depth 3 is taken and one at depth 4 is not.
            if (!open.empty() && open.back().depth == depth - 1) {
                OpenProxy& p = open.back();
                if (tag == u"address") field = &p.address;
                if (tag == u"port") field = &p.port;
                if (tag == u"status") field = &p.status;
            }
            if (field) {
                // Reads up to and with the end tag.
                const QString text = xml.readElementText(QXmlStreamReader::IncludeChildElements);
                // The end tag is already consumed, so the EndElement branch will not see it and
                // the level is given back here.
                --depth;
                // The first of repeated elements wins, even when it is empty.
                if (!*field) *field = text.trimmed();
            } else if (tag == u"proxy") {
                open.push_back({places.size(),
                                depth,
                                xml.attributes().value(QLatin1String("name")).toString().trimmed(),
                                {},
                                {},
                                {}});
                places.append(std::nullopt);
            }
        } else if (token == QXmlStreamReader::EndElement) {
            if (!open.empty() && open.back().depth == depth) {
                OpenProxy& p = open.back();
                if (p.address && !p.address->isEmpty())
                    places[p.slot] = Entry{p.name, *p.address, port_or_default(p.port),
                                           p.status.value_or(QString())};
                open.pop_back();
            }
            --depth;
        }
    }
    // A syntax error also ends the loop above, so the places filled until then are discarded here.
    if (xml.hasError()) throw FormatError(xml.errorString());

    QList<Entry> entries;
    entries.reserve(places.size());
    for (auto& slot : places)
        if (slot) entries.append(std::move(*slot));
    return entries;
}

QList<Entry> candidates(const QList<Entry>& entries, int limit) {
    QList<Entry> out;
    for (const Entry& e : entries) {
        // Tested before appending, so a limit of zero or less gives an empty list.
        if (out.size() >= limit) break;
        if (!e.busy()) out.append(e);
    }
    return out;
}

QList<Entry> fetch(net::HttpClient& client, const QString& callsign, const QString& base_url) {
    const QString url = net::build_url(base_url, QString::fromLatin1(PAGE),
                                       {{QStringLiteral("call"), callsign.toUpper()}});
    const net::HttpResponse response = client.get(url);
    // A redirect is not followed, so it brings no list either.
    if (response.status < 200 || response.status >= 300)
        throw NetworkError(QStringLiteral("HTTP %1").arg(response.status));
    return parse(response.body);
}

QList<Entry> fetch(const QString& callsign, double timeout, const QString& user_agent,
                   const QString& base_url) {
    net::HttpClient client;
    client.set_timeout(timeout);
    client.set_user_agent(user_agent);
    return fetch(client, callsign, base_url);
}

}  // namespace core::proxy_list
