#pragma once
// Secrets (account, own-proxy and spot-service passwords) by key name, kept in the
// platform's credential store. When that store cannot be reached the secrets live
// in memory for this run only: never in the settings file, never in a log.
//
// Only the GUI thread uses a store. One instance (the window's) serves the whole
// program, so the user is told about a missing keyring once.

#include <QHash>
#include <QObject>
#include <QSettings>
#include <QString>
#include <chrono>
#include <optional>

namespace app {

class SecretStore : public QObject {
    Q_OBJECT
  public:
    ~SecretStore() override;

    // The secret under key; nothing when there is none.
    std::optional<QString> read(const QString& key);
    // True when the platform store keeps the value beyond this run; false when it
    // is held in memory only (see session_only).
    bool write(const QString& key, const QString& value);
    void remove(const QString& key);

    // True once the platform store could not be reached; from then on this run
    // keeps its secrets in memory.
    bool session_only() const { return session_only_; }
    // The text for the user while session_only(), else empty.
    QString notice() const;
    static QString unavailable_text();

  signals:
    // Emitted once, when the store falls back to memory.
    void sessionOnly(const QString& message);

  protected:
    enum class Outcome { Done, NotFound, Unreachable };

    explicit SecretStore(QObject* parent = nullptr);
    virtual Outcome platform_read(const QString& key, QString& value) = 0;
    virtual Outcome platform_write(const QString& key, const QString& value) = 0;
    virtual Outcome platform_remove(const QString& key) = 0;

  private:
    void fall_back();

    bool session_only_ = false;
    // Everything read or written this run, so the secrets already known survive a
    // fall-back to memory.
    QHash<QString, QString> session_;
};

// A platform store in memory, for tests; set_reachable(false) makes it behave like
// a keyring that cannot be reached.
class MemorySecretStore : public SecretStore {
    Q_OBJECT
  public:
    explicit MemorySecretStore(QObject* parent = nullptr) : SecretStore(parent) {}
    void set_reachable(bool reachable) { reachable_ = reachable; }
    // What the "platform" holds, bypassing the session copy.
    const QHash<QString, QString>& platform_contents() const { return platform_; }

  protected:
    Outcome platform_read(const QString& key, QString& value) override;
    Outcome platform_write(const QString& key, const QString& value) override;
    Outcome platform_remove(const QString& key) override;

  private:
    bool reachable_ = true;
    QHash<QString, QString> platform_;
};

// The platform store through QtKeychain (Secret Service or KWallet on Linux). Its
// jobs run on a keychain thread of their own while the caller waits, up to the
// time-out, without running any of its thread's events (no timer or queued
// signal fires inside read() or write(), and a quit asked for meanwhile is no
// failure). A time-out counts as unreachable; the job then finishes on its own,
// and the end of the application waits a moment for it.
class KeychainSecretStore : public SecretStore {
    Q_OBJECT
  public:
    static constexpr char SERVICE[] = "parlonet-py";
    static constexpr std::chrono::milliseconds TIMEOUT{30000};

    explicit KeychainSecretStore(QString service = QString::fromLatin1(SERVICE),
                                 std::chrono::milliseconds timeout = TIMEOUT,
                                 QObject* parent = nullptr);

  protected:
    Outcome platform_read(const QString& key, QString& value) override;
    Outcome platform_write(const QString& key, const QString& value) override;
    Outcome platform_remove(const QString& key) override;

  private:
    QString service_;
    std::chrono::milliseconds timeout_;
};

// The secret under key: the platform store's, else a value still left in clear
// under the same key in the settings file by an older version; empty when neither.
QString read_secret(SecretStore& store, const QSettings& settings, const QString& key);

// Saves the secret (an empty value removes it) and takes the clear copy out of the
// settings file. While the platform store is unreachable a clear copy equal to the
// value is left where it was, so pressing OK does not lose the only lasting copy;
// a different one is removed as stale. The value itself never goes to the file.
void save_secret(SecretStore& store, QSettings& settings, const QString& key, const QString& value);

}  // namespace app
