#pragma once

#include "platform/preference_store.h"

#include <QMutex>

#include <nlohmann/json.hpp>

// Preference store kept as one JSON object in a file, rewritten whole through a temporary sibling and a
// rename. Values are cached and re-read when another process has changed the file.
class JsonPreferenceStore : public PreferenceStore {
public:
    explicit JsonPreferenceStore(QString filePath);

    // The per-user file in the application's configuration folder.
    static QString defaultFilePath();

    std::optional<QString> getString(const QString &key) override;
    std::optional<bool> getBool(const QString &key) override;
    std::optional<qint64> getInt(const QString &key) override;
    bool setString(const QString &key, const QString &value) override;
    bool setBool(const QString &key, bool value) override;
    bool setInt(const QString &key, qint64 value) override;
    bool remove(const QString &key) override;
    bool contains(const QString &key) override;

    QString filePath() const { return m_filePath; }

private:
    void refreshIfChanged();
    bool write(const QString &key, const nlohmann::json *value);

    QString m_filePath;
    QMutex m_mutex;
    nlohmann::ordered_json m_values = nlohmann::ordered_json::object();
    // Identity of the file last read: every rewrite replaces the file, so one of these changes.
    struct FileStamp {
        quint64 inode = 0;
        qint64 size = -1;
        qint64 modifiedNs = 0;
        bool operator==(const FileStamp &) const = default;
    };
    static std::optional<FileStamp> stampOf(const QString &path);
    FileStamp m_loaded;
};
