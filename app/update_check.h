#pragma once
// Is there a newer release? The maker's site serves a small version file; this
// reads it and compares the published version with the running one. No GUI
// here: the window runs fetch on a worker thread and shows the outcome.

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

namespace core::net {
class HttpClient;
class HttpCancel;
}  // namespace core::net

namespace app::update {

inline constexpr char SITE[] = "https://www.tarvo.net";
inline constexpr char VERSION_PATH[] = "/software/tarvo/VERSION";
// Download pages: this folder, with a folder per system appended.
inline constexpr char DOWNLOAD_PATH[] = "/software/tarvo/";
inline constexpr double TIMEOUT = 10;  // seconds
// The version file is a few lines; anything much larger is no version file.
inline constexpr qsizetype MAX_FILE = 64 * 1024;  // bytes

// A published version. url is always an http(s) page to offer.
struct Release {
    QString version;
    QString url;
    QString notes;
    bool operator==(const Release&) const = default;
};

enum class System { Linux, Windows, Other };

// The download page of the maker's site for a system ("amd64/" on Linux,
// "win64/" on Windows, the folder itself elsewhere), and for the running one.
QString download_page(System system);
QString download_page();

// Reads a version file: either a JSON object with "version" (required), "url"
// and "notes", or a plain text whose first line is the version. Absent when no
// version is named. A url that is not an absolute http(s) address is replaced
// by the download page, so the file can never make us open anything else.
std::optional<Release> parse(const QByteArray& body);

// One GET of site + VERSION_PATH, then parse. Blocks up to timeout seconds:
// call it off the GUI thread. Throws NetworkError (TimeoutError) when the file
// cannot be had, an answer other than 2xx or one beyond MAX_FILE included.
// ca_file, when not empty, names the certificate authorities to trust instead
// of the system's; cancel, when set, ends the fetch early (kind Cancelled).
std::optional<Release> fetch(const QString& user_agent, double timeout = TIMEOUT,
                             const QString& site = QString::fromLatin1(SITE),
                             const QString& ca_file = QString(),
                             std::shared_ptr<const core::net::HttpCancel> cancel = {});
// The same on a client the caller has set up (its limits and cancel token included).
std::optional<Release> fetch(core::net::HttpClient& client,
                             const QString& site = QString::fromLatin1(SITE));

// True when remote is a later version than local. Only the runs of decimal
// digits count, as numbers ("1.05" is 1, 5; "1.10" is later than "1.9"; "1.05"
// and "1.5" are the same); a remote without digits is never later.
bool is_newer(const QString& remote, const QString& local);

}  // namespace app::update
