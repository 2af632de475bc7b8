#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// Photos received by the API, kept under one data folder as <site>/<dossier>/<file name>. The three names
// come from the request and are reduced to safe characters, so that whatever a client sends, nothing is
// ever written outside the data folder. Parts are spooled to a private folder while the body arrives and
// moved into place once the whole request has been read.
class PhotoStore {
public:
    explicit PhotoStore(std::filesystem::path root);

    const std::filesystem::path &root() const { return m_root; }

    // A site or dossier as one folder name: A–Z, a–z, 0–9, "-" and "_" kept, anything else (path separators
    // and dots included) becomes "_"; never empty.
    static std::string folderName(std::string_view text);
    // The last path component of a sent file name, reduced the same way ("." kept, but not in front).
    static std::string fileName(std::string_view sent);

    std::filesystem::path destination(std::string_view site, std::string_view dossier, std::string_view sent) const;

    // One request's parts while they are read.
    class Upload {
    public:
        struct File {
            std::string sentName;
            std::filesystem::path spool;
            std::uint64_t size = 0;
            std::string head; // the first bytes, enough to recognise a JPEG
            bool isJpeg() const;
        };

        explicit Upload(const PhotoStore &store);
        ~Upload();
        Upload(const Upload &) = delete;
        Upload &operator=(const Upload &) = delete;

        // A new part begins: a form field when filename is empty, else a file. False refuses the body.
        bool beginPart(const std::string &name, const std::string &filename);
        bool append(const char *data, std::size_t length);
        // Closes the spool of the last file; false when writing it failed.
        bool finish();

        const std::map<std::string, std::string> &fields() const { return m_fields; }
        const std::vector<File> &files() const { return m_files; }
        const std::string &error() const { return m_error; }

        // Moves a spooled file to its place; false (with a reason) when that fails.
        bool keep(const File &file, std::string_view site, std::string_view dossier, std::string &reason);
        // Deletes a spooled file that is not kept.
        void discard(const File &file);

    private:
        bool closeSpool();

        const PhotoStore &m_store;
        std::map<std::string, std::string> m_fields;
        std::vector<File> m_files;
        std::string *m_field = nullptr;
        std::FILE *m_spool = nullptr;
        std::string m_error;
    };

private:
    std::filesystem::path spoolPath() const;

    std::filesystem::path m_root;
    std::filesystem::path m_incoming;
};
