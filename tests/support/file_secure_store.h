#pragma once

// A secure store kept in one JSON file that several processes share, for the tests where processes must
// see each other's tokens. Each operation takes a lock file beside it, so a write never loses another
// process's write. Plain text: tests only.

#include "app/utils/file_lock.h"
#include "platform/secure_store.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTimer>

#include <functional>

class FileSecureStore : public SecureStore {
public:
    explicit FileSecureStore(QString path)
        : m_path(std::move(path))
    {
    }

    void read(const QString &key, Callback done) override
    {
        Result result;
        const QJsonObject entries = locked([](QJsonObject &) { return false; });
        if (entries.contains(key))
            result.value = entries.value(key).toString();
        later(std::move(done), result);
    }
    void write(const QString &key, const QString &value, Callback done) override
    {
        locked([&](QJsonObject &entries) {
            entries.insert(key, value);
            return true;
        });
        later(std::move(done), Result{});
    }
    void remove(const QString &key, Callback done) override
    {
        locked([&](QJsonObject &entries) {
            entries.remove(key);
            return true;
        });
        later(std::move(done), Result{});
    }

    // The entries as they are on disk.
    QJsonObject entries() const
    {
        QFile file(m_path);
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    }
    void setEntries(const QJsonObject &entries)
    {
        locked([&](QJsonObject &current) {
            current = entries;
            return true;
        });
    }

private:
    // Reads the entries under the lock, lets change() edit them and writes them back when it says so.
    QJsonObject locked(const std::function<bool(QJsonObject &)> &change)
    {
        const FileLock lock(m_path + QStringLiteral(".lock"));
        QJsonObject current = entries();
        if (change(current)) {
            QSaveFile file(m_path);
            if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(current).toJson()) < 0 || !file.commit())
                qFatal("secure store file not written");
        }
        return current;
    }
    static void later(Callback done, Result result)
    {
        QTimer::singleShot(0, [done = std::move(done), result] { done(result); });
    }

    QString m_path;
};
