/*
 * Runs two kinds of exchange with a directory server: a register command with a short reply, and a
 * list command with a long listing. login() and logout() differ only in the status text given to
 * send_register(), which collects the answer with recv_reply(). fetch_stations() gathers the bytes
 * with recv_until_end() and hands them to parse_listing(), which works on views into that buffer
 * and copies out the text it keeps. Each exchange has its own connection, closed by a Closer on
 * return or throw. Bad listings leave as exceptions, while a read error in a register reply merely
 * ends the reply.
 */
#include "core/directory_client.h"

#include "core/errors.h"
#include "core/net/socket.h"

#include <cstring>
#include <limits>

namespace core {

namespace {

using View = QByteArrayView;

// The white space of QString::trimmed() for Latin-1 text, so trimming the bytes
// gives the same result as trimming the decoded text.
constexpr bool is_space(char c) {
    // Where char is signed, 0x85 and 0xa0 would be negative and never match without the cast.
    const auto u = static_cast<unsigned char>(c);
    return u == 0x20 || (u >= 0x09 && u <= 0x0d) || u == 0x85 || u == 0xa0;
}

constexpr bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

View rstrip(View v) {
    qsizetype n = v.size();
    while (n > 0 && is_space(v[n - 1])) --n;
    return v.first(n);
}

View strip(View v) {
    // Trimming the right end first leaves a blank view empty, so the scan from the left has
    // nothing to do.
    v = rstrip(v);
    qsizetype i = 0;
    while (i < v.size() && is_space(v[i])) ++i;
    return v.sliced(i);
}

QString latin1(View v) {
    return QString::fromLatin1(v.data(), v.size());
}

// Decimal digits only, no sign; nullopt when empty or too big for an int.
std::optional<int> parse_digits(View v) {
    if (v.isEmpty()) return std::nullopt;
    long long n = 0;
    for (char c : v) {
        if (!is_digit(c)) return std::nullopt;
        n = n * 10 + (c - '0');
        // Checked after each digit, so the long long itself cannot overflow however long the input
        // is: 2147483647 passes and 2147483648 is refused.
        if (n > std::numeric_limits<int>::max()) return std::nullopt;
    }
    return static_cast<int>(n);
}

// A whole number with an optional sign.
std::optional<int> parse_int(View v) {
    bool negative = false;
    if (!v.isEmpty() && (v[0] == '+' || v[0] == '-')) {
        negative = v[0] == '-';
        v = v.sliced(1);
    }
    // Only one sign is removed, so "+-5" and a lone "-" are both refused.
    const auto n = parse_digits(v);
    if (!n) return std::nullopt;
    return negative ? -*n : *n;
}

// Walks the listing line by line. Text after the last line feed is a line only if
// it is not empty: a listing cut right after a line feed has no extra empty line
// that could complete a group with an empty address.
class Lines {
  public:
    // Keeps a view, not a copy: the bytes must outlive this object and the lines it hands out.
    explicit Lines(View data) : data_(data) {}
    bool next(View& line) {
        if (pos_ >= data_.size()) return false;
        const char* begin = data_.data() + pos_;
        const auto left = static_cast<size_t>(data_.size() - pos_);
        const char* nl = static_cast<const char*>(std::memchr(begin, '\n', left));
        const qsizetype len = nl ? nl - begin : static_cast<qsizetype>(left);
        line = View(begin, len);
        // Steps over the line feed. After an unterminated last line this lands one past the size,
        // which is why next() tests with >=.
        pos_ += len + 1;
        return true;
    }

  private:
    View data_;
    qsizetype pos_ = 0;
};

// "[ON]", "[BUSY]", "[ON 9:05]", "[BUSY 14:05]" at the very end of d (already
// right-trimmed). On a match, cuts the suffix off d.
bool take_status(View& d, QString& status, std::optional<QString>& time) {
    if (!d.endsWith(']')) return false;
    const qsizetype open = d.lastIndexOf('[');
    if (open < 0) return false;
    // Drops both brackets: "Madrid [ON 9:05]" has 16 characters and its bracket at 7, so 16 - 7 -
    // 2 = 7 characters remain, "ON 9:05".
    View inner = d.sliced(open + 1, d.size() - open - 2);
    QString word;
    if (inner.startsWith("BUSY")) {
        word = QStringLiteral("BUSY");
        inner = inner.sliced(4);
    } else if (inner.startsWith("ON")) {
        word = QStringLiteral("ON");
        inner = inner.sliced(2);
    } else {
        return false;
    }
    std::optional<QString> clock;
    if (!inner.isEmpty()) {
        // exactly one space, then H:MM or HH:MM
        const qsizetype n = inner.size();
        // " 9:05" has five characters and " 14:05" six; the colon is third from the end in both.
        // Only the shape is checked, not the range of hours or minutes.
        if (n != 5 && n != 6) return false;
        if (inner[0] != ' ' || inner[n - 3] != ':') return false;
        for (qsizetype i = 1; i < n; ++i)
            if (i != n - 3 && !is_digit(inner[i])) return false;
        clock = latin1(inner.sliced(1));
    }
    // The outputs are written only after the whole suffix has matched, so a false return leaves
    // the description and the caller's defaults as they were.
    status = std::move(word);
    time = std::move(clock);
    d = rstrip(d.first(open));
    return true;
}

// "[7]", "[12/50]", "[ 3 / 10 ]" at the very end of d (already right-trimmed).
bool take_users(View& d, std::optional<int>& users, std::optional<int>& max_users) {
    if (!d.endsWith(']')) return false;
    const qsizetype open = d.lastIndexOf('[');
    if (open < 0) return false;
    const View inner = d.sliced(open + 1, d.size() - open - 2);
    qsizetype i = 0;
    const qsizetype n = inner.size();
    auto skip_space = [&] {
        while (i < n && is_space(inner[i])) ++i;
    };
    auto number = [&]() -> std::optional<int> {
        const qsizetype start = i;
        while (i < n && is_digit(inner[i])) ++i;
        // With no digits the slice is empty and parse_digits() gives nullopt, so "[]" and "[abc]"
        // stay part of the description.
        return parse_digits(inner.sliced(start, i - start));
    };
    skip_space();
    const auto first = number();
    if (!first) return false;
    skip_space();
    std::optional<int> second;
    if (i < n && inner[i] == '/') {
        ++i;
        skip_space();
        second = number();
        // A slash must be followed by a number: "[3/]" is not a user count.
        if (!second) return false;
        skip_space();
    }
    // Anything left before the bracket, as in "[7 km]", means this is ordinary text.
    if (i != n) return false;
    users = first;
    max_users = second;
    d = rstrip(d.first(open));
    return true;
}

QString quoted(View v) {
    return u'\'' + latin1(v) + u'\'';
}

}  // namespace

bool is_tarvo(const std::optional<QString>& host) {
    if (!host) return false;
    const QString name = host->section(u':', 0, 0).trimmed().toLower();
    if (name.isEmpty()) return false;
    // The leading dot makes the match stop at a label boundary, so a name that merely ends in the
    // same letters is not accepted.
    return directory::TARVO_SERVERS.contains(name) ||
           name.endsWith(u'.' + QLatin1String(directory::TARVO_DOMAIN));
}

// Expects "@@@", a count line, then groups of four lines (callsign, description, node, address) up
// to "+++" or the end of the data.
Listing parse_listing(const QByteArray& raw) {
    const View data(raw);
    // The first line is always there, even when the reply is empty.
    const qsizetype first_nl = data.indexOf('\n');
    const View header = first_nl < 0 ? data : data.first(first_nl);
    // Compared exactly, with no trimming.
    if (header != "@@@")
        throw FormatError(QStringLiteral("cabecera inesperada: ") + quoted(header));
    if (first_nl < 0)
        throw FormatError(QStringLiteral("falta la linea con el numero de estaciones"));

    Lines lines(data.sliced(first_nl + 1));
    View line;
    if (!lines.next(line))
        throw FormatError(QStringLiteral("falta la linea con el numero de estaciones"));
    const qsizetype colon = line.indexOf(':');
    // Text after a colon on the count line is ignored.
    const View count_text = colon < 0 ? line : line.first(colon);
    const auto declared = parse_int(strip(count_text));
    if (!declared)
        throw FormatError(QStringLiteral("numero de estaciones no valido: ") + quoted(count_text));

    Listing out;
    // The declared count only sizes the reservation and does not limit the groups read. A count of
    // 1000000 in a 400-byte reply reserves 100 entries, and a negative count reserves none.
    out.declared = *declared;
    // A group takes at least four bytes; never trust the declared count for memory.
    out.stations.reserve(
        qBound(0, *declared, static_cast<int>(qMin<qsizetype>(raw.size() / 4, 1 << 20))));
    QStringList messages;

    View group[4];
    for (;;) {
        int got = 0;
        while (got < 4 && lines.next(group[got])) ++got;
        // An incomplete last group is dropped, so a listing cut short still yields its complete
        // stations. The end mark counts only as the first line of a group.
        if (got < 4 || group[0] == "+++") break;

        const View callsign = strip(group[0]);
        // Only the right end is trimmed, because the two suffix parsers look for a closing bracket
        // there.
        View description = rstrip(group[1]);
        const View address = strip(group[3]);
        // A group with no callsign or with the loopback address carries server text instead of a
        // station. It is skipped before its node line is parsed, so that line may hold anything.
        if (callsign.isEmpty() || address == "127.0.0.1") {
            const View text = strip(description);
            if (!text.isEmpty()) messages.append(latin1(text));
            continue;
        }

        QString status = QStringLiteral("UNKNOWN");
        std::optional<QString> time;
        std::optional<int> users;
        std::optional<int> max_users;
        // The status must go first, as it stands last: "Sala [12/50] [ON 9:05]" becomes "Sala
        // [12/50]" and then "Sala". In the other order take_users() would meet the status and find
        // no count.
        take_status(description, status, time);
        take_users(description, users, max_users);

        const View node_text = strip(group[2]);
        // One bad node number rejects the whole listing.
        const auto node = parse_int(node_text);
        if (!node)
            throw FormatError(QStringLiteral("numero de nodo no valido: ") + quoted(node_text));

        out.stations.append(Station{latin1(callsign), latin1(description), *node, latin1(address),
                                    std::move(status), std::move(time), users, max_users});
    }

    // Messages are an error only when no station came with them; beside stations they are dropped.
    // A listing with neither is returned as empty.
    if (out.stations.isEmpty() && !messages.isEmpty()) {
        const QString joined = messages.join(u' ');
        const QString upper = joined.toUpper();
        if (upper.contains(QLatin1String("NOT LOGGED IN")) ||
            upper.contains(QLatin1String("INCORRECT PASSWORD")))
            throw NotLoggedIn(joined);
        throw DirectoryError(joined);
    }
    return out;
}

// ---- DirectoryClient ------------------------------------------------------

namespace {

// Closes the connection when an operation ends, however it ends.
class Closer {
  public:
    explicit Closer(net::Connection& conn) : conn_(conn) {}
    ~Closer() {
        // An exception leaving a destructor would end the program, so it is stopped here.
        try {
            conn_.close();
        } catch (...) {
            // Nothing left to do with a connection that fails to close.
        }
    }
    Closer(const Closer&) = delete;
    Closer& operator=(const Closer&) = delete;

  private:
    // Not owned. Callers declare the Closer after the connection, so it is destroyed first and the
    // reference is still valid.
    net::Connection& conn_;
};

// The terminator must stand at the start of a line: a description ending in "+++"
// at the end of a read is not the end of the listing.
bool ends_listing(const QByteArray& data) {
    // Trimming first allows line ends or blanks after the mark.
    const View v = rstrip(View(data));
    return v.endsWith("+++") && (v.size() == 3 || v[v.size() - 4] == '\n');
}

QByteArray recv_until_end(net::Connection& conn) {
    QByteArray data;
    for (;;) {
        const QByteArray chunk = conn.recv(65536);
        // An empty chunk means the peer closed. What came so far is returned and parse_listing()
        // judges it.
        if (chunk.isEmpty()) break;
        data.append(chunk);
        // Tests all the data gathered so far, so an end mark split between two reads is still
        // found. Only the tail is looked at, which keeps this cheap for long listings.
        if (ends_listing(data)) break;
        if (data.size() > directory::MAX_LISTING_BYTES)
            throw FormatError(QStringLiteral("listado demasiado grande"));
    }
    return data;
}

}  // namespace

DirectoryClient::DirectoryClient(const QString& callsign, const QString& password,
                                 const QString& description, const QString& server,
                                 const QString& version, double timeout, int port,
                                 net::ConnectionFactory factory)
    : callsign_(callsign.toUpper()),
      password_(password),
      description_(description),
      server_(server),
      version_(version),
      timeout_(timeout),
      port_(port),
      factory_(std::move(factory)) {}

// Never returns null, so callers dereference the result at once. A factory is not given the
// timeout; callers set it on the connection afterwards.
std::unique_ptr<net::Connection> DirectoryClient::open() const {
    std::unique_ptr<net::Connection> conn;
    if (factory_) {
        conn = factory_(server_, port_);
        if (!conn) throw NetworkError(QStringLiteral("sin conexion con el directorio"));
    } else {
        conn = net::TcpConnection::open(server_, port_, timeout_);
    }
    return conn;
}

QString DirectoryClient::recv_reply(net::Connection& conn) const {
    conn.set_timeout(timings_.reply_timeout);
    QByteArray reply;
    bool lowered = false;
    while (reply.size() < directory::MAX_REPLY_BYTES) {
        QByteArray chunk;
        try {
            // Asks for no more than the room left, so the reply stops at MAX_REPLY_BYTES.
            chunk =
                conn.recv(qMin(4096, static_cast<int>(directory::MAX_REPLY_BYTES - reply.size())));
        } catch (const NetworkError&) {
            break;  // what came so far is the reply
        }
        if (chunk.isEmpty()) break;
        reply.append(chunk);
        // Looks at the joined reply, so "O" and "K" arriving in separate reads still count. With
        // the default timings later reads then wait 2 seconds instead of 8.
        if (!lowered && reply.startsWith("OK")) {
            conn.set_timeout(timings_.ok_reply_timeout);
            lowered = true;
        }
    }
    // If nothing arrived this is an empty string, which the caller sees as a reply without "OK".
    return QString::fromLatin1(reply).trimmed();
}

QString DirectoryClient::send_register(const QString& status) {
    QByteArray cmd;
    // UTF-8 needs at most three bytes per QString character, hence the factor for the description.
    cmd.reserve(64 + callsign_.size() + password_.size() + description_.size() * 3);
    cmd.append(directory::CMD_REGISTER);
    // The separator goes in as raw bytes after the UTF-8 callsign. The fields must keep this
    // order: callsign, password, status, description.
    cmd.append(callsign_.toUtf8()).append(directory::SEP);
    cmd.append(password_.toUtf8()).append(directory::CR);
    cmd.append(status.toUtf8()).append(directory::CR);
    cmd.append(description_.toUtf8()).append(directory::CR);

    const auto conn = open();
    const Closer closer(*conn);
    conn->set_timeout(timeout_);
    conn->send_all(cmd);
    return recv_reply(*conn);
}

QString DirectoryClient::login(const QString& local_time) {
    // With version 3.38 at 14:05 this sends "ONLINE3.38(14:05)".
    return send_register(QStringLiteral("ONLINE") + version_ + u'(' + local_time + u')');
}

QString DirectoryClient::logout() {
    return send_register(QStringLiteral("OFF-V") + version_);
}

Listing DirectoryClient::fetch_stations() {
    const auto conn = open();
    const Closer closer(*conn);
    conn->set_timeout(timeout_);
    conn->send_all(directory::CMD_LIST);
    const QByteArray raw = recv_until_end(*conn);
    // A refusal by the server arrives as message groups, so NotLoggedIn comes from here and not
    // from the send.
    return parse_listing(raw);
}

}  // namespace core
