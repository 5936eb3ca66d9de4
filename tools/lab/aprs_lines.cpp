#include "tools/lab/aprs_lines.h"

#include <QByteArray>
#include <QStringList>

namespace lab::aprs_lines {

QString base_call(const QString& callsign) {
    QString call = callsign.trimmed().toUpper();
    const qsizetype dash = call.indexOf(u'-');
    if (dash >= 0) call.truncate(dash);
    const qsizetype slash = call.indexOf(u'/');
    if (slash >= 0) call.truncate(slash);
    return call;
}

int passcode(const QString& callsign) {
    const QByteArray call = base_call(callsign).toLatin1();
    int hash = 0x73E2;
    for (qsizetype i = 0; i < call.size(); i += 2) {
        hash ^= static_cast<uchar>(call[i]) << 8;
        if (i + 1 < call.size()) hash ^= static_cast<uchar>(call[i + 1]);
    }
    return hash & 0x7FFF;
}

QString pad9(const QString& addressee) {
    return addressee.leftJustified(9, u' ', true);
}

std::optional<Login> parse_login(const QString& line) {
    const QStringList t = line.simplified().split(u' ');
    if (t.size() < 2 || t[0].compare(QLatin1String("user"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    Login login;
    login.call = t[1];
    for (qsizetype i = 2; i < t.size(); ++i) {
        const QString key = t[i].toLower();
        if (key == QLatin1String("pass") && i + 1 < t.size()) {
            login.code = t[++i];
        } else if (key == QLatin1String("vers")) {
            i += 2;
        } else if (key == QLatin1String("filter")) {
            login.filter = t.mid(i + 1).join(u' ');
            break;
        }
    }
    return login;
}

bool passcode_matches(const Login& login) {
    bool ok = false;
    const int code = login.code.toInt(&ok);
    return ok && !base_call(login.call).isEmpty() && code == passcode(login.call);
}

std::optional<Message> parse_message(const QString& line) {
    const qsizetype colon = line.indexOf(u':');
    if (colon < 0) return std::nullopt;
    const QString header = line.left(colon);
    const QString payload = line.mid(colon + 1);
    const qsizetype gt = header.indexOf(u'>');
    if (gt <= 0 || payload.size() < 11 || payload[0] != u':' || payload[10] != u':')
        return std::nullopt;
    const QString body = payload.mid(11);
    const QString head = body.left(3).toLower();
    if (head == QLatin1String("ack") || head == QLatin1String("rej")) return std::nullopt;
    const qsizetype brace = body.lastIndexOf(u'{');
    if (brace < 0) return std::nullopt;
    Message m;
    m.src = header.left(gt).trimmed();
    m.addressee = payload.mid(1, 9).trimmed().toUpper();
    m.msg_no = body.mid(brace + 1).trimmed();
    if (m.src.isEmpty() || m.addressee.isEmpty() || m.msg_no.isEmpty()) return std::nullopt;
    return m;
}

QString from_station(const QString& src, const QString& server_name, const QString& addressee,
                     const QString& body) {
    return QStringLiteral("%1>APRS,TCPIP*,qAC,%2::%3:%4")
        .arg(src, server_name, pad9(addressee), body);
}

}  // namespace lab::aprs_lines
