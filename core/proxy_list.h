#pragma once
// The public proxy list: the network's web page of volunteer proxies, sorted by
// distance from the asking station, and the choice of those worth trying.

#include <QByteArray>
#include <QList>
#include <QString>

namespace core::net {
class HttpClient;
}

namespace core::proxy_list {

inline constexpr int TIMEOUT = 8;  // seconds
inline constexpr char READY[] = "Ready";
inline constexpr char BUSY[] = "Busy";
inline constexpr int MAX_ATTEMPTS = 5;
inline constexpr int DEFAULT_PORT = 8100;  // the proxy port
inline constexpr char SITE[] = "https://www.parlonet.net";
inline constexpr char PAGE[] = "/proxyFind.jsp";

struct Entry {
    QString name;
    QString host;  // never empty
    int port = DEFAULT_PORT;
    QString status;

    // Only "Busy" (any case) rules a proxy out: the list shows other words too.
    bool busy() const;
    bool operator==(const Entry&) const = default;
};

// Every proxy element of the document, wherever it stands, in document order.
// Elements without an address are dropped; a port that is not a plain decimal
// number from 1 to 65535 becomes DEFAULT_PORT. The encoding comes from the
// document's declaration (ISO-8859-1). Throws FormatError with the XML
// reader's text when the body is not well-formed XML.
QList<Entry> parse(const QByteArray& document);

// The entries that are not busy, in their order, at most limit of them.
QList<Entry> candidates(const QList<Entry>& entries, int limit = MAX_ATTEMPTS);

// One GET of base_url + PAGE with the query "call" = the callsign upper-cased;
// the body goes to parse. Blocks up to timeout seconds: call it off the GUI
// thread. Throws NetworkError (TimeoutError) when the list cannot be had,
// HTTP error statuses and redirects included, and FormatError from parse.
QList<Entry> fetch(const QString& callsign, double timeout = TIMEOUT,
                   const QString& user_agent = QStringLiteral("parlonet"),
                   const QString& base_url = QString::fromLatin1(SITE));

// The same on a client the caller has set up (time-out, user agent, trusted
// certificate authorities).
QList<Entry> fetch(net::HttpClient& client, const QString& callsign,
                   const QString& base_url = QString::fromLatin1(SITE));

}  // namespace core::proxy_list
