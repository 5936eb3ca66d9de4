#pragma once
// Finding and loading libgsm. Gsm uses load_process_library(); the pieces below
// are open so that tests can run the same search with their own environment,
// directories and opener without touching the process-wide handle.

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace core::gsm_loader {

// The four libgsm entry points, typed as in libgsm's own header (gsm is an
// opaque pointer, gsm_signal a short, gsm_byte an unsigned char).
struct Api {
    void* handle = nullptr;
    void* (*create)() = nullptr;
    void (*destroy)(void*) = nullptr;
    void (*encode)(void*, short*, unsigned char*) = nullptr;
    int (*decode)(void*, unsigned char*, short*) = nullptr;
};

enum class Source { Env, Bundle, SourceTree, System, Bare };

struct Candidate {
    Source source;
    QString path;  // a file path, or a bare name for the loader's own search
    bool operator==(const Candidate&) const = default;
};

struct Search {
    QString env_path;         // GSM_DLL; empty means not set
    QStringList bundle_dirs;  // where an installed program keeps its own files
    QStringList system_dirs;  // the system's library directories
    QStringList names;        // library file names, in order
};

// The search as the program runs it: GSM_DLL, the running executable's directory
// and its ../lib, the standard library directories, the platform's names.
Search default_search();

// The candidates in the order they are tried. Bundle and system entries are
// listed only where the file exists.
QList<Candidate> candidates(const Search& search);

// Where the system's lookup finds a library named "gsm": the first of dirs that
// holds libgsm.so.* or libgsm.so, newest version first.
std::optional<QString> find_system_library(const QStringList& dirs);

// dlopen + the four symbols; nullopt when the file does not load or is not libgsm.
std::optional<Api> open_library(const QString& path);

using Opener = std::function<std::optional<Api>(const QString& path)>;

struct Loaded {
    Api api;
    Candidate from;
};

// Tries each candidate with open and keeps the first that loads. Throws
// CodecError("no se encontro libgsm (codec GSM 06.10): <names>") when none does.
Loaded load(const Search& search, const Opener& open = open_library);

// The process-wide library: loaded on first success with default_search(), then
// kept for the life of the process. A failed attempt is retried by the next call.
const Api& load_process_library();

}  // namespace core::gsm_loader
