/*
 * Receives the parts of an upload into temporary files, then moves the chosen ones to a folder per
 * site and dossier. An Upload expects beginPart() for each part, append() for its chunks, then
 * finish() before keep(), because data may sit in the write buffer until the spool is closed.
 * Whatever was not kept is deleted by the destructor, so an aborted request leaves no spool
 * behind. The Upload refers to its PhotoStore, which must outlive it.
 */
#include "photo_store.h"

#include <atomic>
#include <system_error>

#include <unistd.h>

namespace {

constexpr std::size_t kMaxFolderName = 80;
constexpr std::size_t kMaxFileName = 120;
constexpr std::size_t kMaxFieldLength = 4096;
constexpr std::size_t kMaxFields = 32;
constexpr std::size_t kSpoolBuffer = 256 * 1024;

// Explicit ASCII ranges, so the result does not depend on the locale and each byte of an accented
// UTF-8 letter counts as not plain.
bool plain(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

} // namespace

// The root is made absolute and normalised so that later changes of the working directory do not
// matter and keep() can compare paths by text. The spool folder lies inside the root, so a rename
// to the final place normally stays on one file system.
PhotoStore::PhotoStore(std::filesystem::path root)
    : m_root(std::filesystem::absolute(root).lexically_normal())
    , m_incoming(m_root / ".incoming")
{
    std::filesystem::create_directories(m_incoming);
}

std::string PhotoStore::folderName(std::string_view text)
{
    std::string out;
    for (char c : text.substr(0, kMaxFolderName))
        out.push_back(plain(static_cast<unsigned char>(c)) ? c : '_');
    return out.empty() ? "_" : out;
}

// Both kinds of slash are separators, since the client may run on another system: "C:\tmp\a b.jpg"
// gives "a_b.jpg".
std::string PhotoStore::fileName(std::string_view sent)
{
    const auto slash = sent.find_last_of("/\\");
    if (slash != std::string_view::npos)
        sent.remove_prefix(slash + 1);
    std::string out;
    for (char c : sent)
        out.push_back(plain(static_cast<unsigned char>(c)) || c == '.' ? c : '_');
    // No hidden files, no "." or "..".
    for (char &c : out) {
        if (c != '.')
            break;
        c = '_';
    }
    // Cuts from the front, so the extension at the end survives.
    if (out.size() > kMaxFileName)
        out.erase(0, out.size() - kMaxFileName);
    return out.empty() ? "photo.jpg" : out;
}

std::filesystem::path PhotoStore::destination(std::string_view site, std::string_view dossier,
                                              std::string_view sent) const
{
    return m_root / folderName(site) / folderName(dossier) / fileName(sent);
}

// The process id separates servers sharing the folder, and the atomic counter separates uploads
// running in parallel: process 4242 makes "4242-1.part", then "4242-2.part".
std::filesystem::path PhotoStore::spoolPath() const
{
    static std::atomic<unsigned long long> counter{0};
    return m_incoming / (std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".part");
}

bool PhotoStore::Upload::File::isJpeg() const
{
    // Start of image followed by the first marker.
    return head.size() >= 3 && static_cast<unsigned char>(head[0]) == 0xFF
           && static_cast<unsigned char>(head[1]) == 0xD8 && static_cast<unsigned char>(head[2]) == 0xFF;
}

PhotoStore::Upload::Upload(const PhotoStore &store)
    : m_store(store)
{
}

// The spool is closed before the files are removed. Files already moved by keep() are no longer at
// their spool path, and removing a missing file is harmless.
PhotoStore::Upload::~Upload()
{
    closeSpool();
    for (const File &file : m_files)
        discard(file);
}

bool PhotoStore::Upload::closeSpool()
{
    if (!m_spool)
        return true;
    // fclose writes out the buffered data, so a full disk may show up only here. The pointer is
    // cleared even on failure, because the stream can no longer be used.
    const bool ok = std::fclose(m_spool) == 0;
    m_spool = nullptr;
    if (!ok)
        m_error = "écriture sur disque impossible";
    return ok;
}

bool PhotoStore::Upload::beginPart(const std::string &name, const std::string &filename)
{
    // Ends the previous part, whichever kind it was, so that append() has a single target.
    m_field = nullptr;
    if (!closeSpool())
        return false;
    if (filename.empty()) {
        // The limit counts distinct names; a repeated name reuses its entry and its last value
        // wins.
        if (m_fields.size() >= kMaxFields && !m_fields.count(name)) {
            m_error = "trop de champs";
            return false;
        }
        // Pointers to map values stay valid while other fields are inserted.
        m_field = &m_fields[name];
        m_field->clear();
        return true;
    }
    if (name != "photos") {
        m_error = "partie de fichier inattendue: \"" + name + "\" (attendu: photos)";
        return false;
    }
    File file;
    file.sentName = filename;
    file.spool = m_store.spoolPath();
    m_spool = std::fopen(file.spool.c_str(), "wb");
    if (!m_spool) {
        m_error = "écriture sur disque impossible";
        return false;
    }
    std::setvbuf(m_spool, nullptr, _IOFBF, kSpoolBuffer);
    // Recorded only once the spool is open, so the last element of m_files is the file that
    // append() writes to.
    m_files.push_back(std::move(file));
    return true;
}

bool PhotoStore::Upload::append(const char *data, std::size_t length)
{
    if (m_field) {
        // Checked against the total so far, since a value may arrive in several chunks.
        if (m_field->size() + length > kMaxFieldLength) {
            m_error = "champ trop long";
            return false;
        }
        m_field->append(data, length);
        return true;
    }
    if (!m_spool || m_files.empty())
        return false;
    File &file = m_files.back();
    // The first three bytes may be spread over several chunks; isJpeg() needs them all.
    if (file.head.size() < 3)
        file.head.append(data, std::min<std::size_t>(length, 3 - file.head.size()));
    file.size += length;
    if (std::fwrite(data, 1, length, m_spool) != length) {
        m_error = "écriture sur disque impossible";
        return false;
    }
    return true;
}

bool PhotoStore::Upload::finish()
{
    m_field = nullptr;
    return closeSpool();
}

bool PhotoStore::Upload::keep(const File &file, std::string_view site, std::string_view dossier, std::string &reason)
{
    const std::filesystem::path target = m_store.destination(site, dossier, file.sentName);
    // The names are reduced to plain characters above; this guards the rule itself.
    const auto relative = target.lexically_relative(m_store.root());
    if (relative.empty() || *relative.begin() == "..") {
        reason = "nom de fichier refusé";
        return false;
    }
    std::error_code error;
    std::filesystem::create_directories(target.parent_path(), error);
    // On POSIX systems, rename replaces an existing file, so sending the same name again for a
    // dossier overwrites the earlier photo.
    if (!error)
        std::filesystem::rename(file.spool, target, error);
    if (error) {
        reason = "stockage impossible: " + error.message();
        return false;
    }
    return true;
}

void PhotoStore::Upload::discard(const File &file)
{
    std::error_code ignored;
    std::filesystem::remove(file.spool, ignored);
}
