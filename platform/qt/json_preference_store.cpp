/*
 * Answers preference reads from a cached JSON object and turns each change into a rewrite of the
 * whole file. Readers and write lock m_mutex, then call refreshIfChanged, which parses the file
 * again only when its stamp differs from the one last loaded. The setters and remove go through
 * write, which edits a copy, saves it, and only then makes it the cache. A failed save is printed
 * and returned as false.
 */
#include "platform/qt/json_preference_store.h"

#include "platform/atomic_write.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cstdio>
#include <sys/stat.h>

namespace {

void warn(const QString &text)
{
    std::fprintf(stdout, "⚠️ Préférences: %s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

} // namespace

JsonPreferenceStore::JsonPreferenceStore(QString filePath)
    : m_filePath(std::move(filePath))
{
}

QString JsonPreferenceStore::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)
        + QStringLiteral("/preferences.json");
}

std::optional<JsonPreferenceStore::FileStamp> JsonPreferenceStore::stampOf(const QString &path)
{
    struct stat st { };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    // Seconds and nanoseconds are joined into one number: 2 s and 5 ns give 2000000005.
    return FileStamp{quint64(st.st_ino), qint64(st.st_size),
        qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// The caller must hold m_mutex, since this replaces m_values and m_loaded.
void JsonPreferenceStore::refreshIfChanged()
{
    const auto stamp = stampOf(m_filePath);
    // A file that cannot be stat'ed counts as an empty store; the reset stamp makes it load again
    // when it comes back.
    if (!stamp) {
        m_values = nlohmann::ordered_json::object();
        m_loaded = {};
        return;
    }
    if (*stamp == m_loaded)
        return;

    QFile file(m_filePath);
    // The cached values and the old stamp stay, so the next access tries to read again.
    if (!file.open(QIODevice::ReadOnly)) {
        warn(QStringLiteral("lecture impossible de ") + m_filePath);
        return;
    }
    const QByteArray bytes = file.readAll();
    // The last argument turns exceptions off: bad JSON comes back as a discarded value.
    auto parsed = nlohmann::ordered_json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        warn(QStringLiteral("fichier illisible, valeurs par défaut utilisées: ") + m_filePath);
        parsed = nlohmann::ordered_json::object();
    }
    m_values = std::move(parsed);
    // Also stored after a parse failure, so the same bad file is not parsed and reported again on
    // every access.
    m_loaded = *stamp;
}

std::optional<QString> JsonPreferenceStore::getString(const QString &key)
{
    QMutexLocker lock(&m_mutex);
    refreshIfChanged();
    const auto it = m_values.find(key.toStdString());
    // A value of another type reads as absent, although contains still returns true for it.
    if (it == m_values.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

std::optional<bool> JsonPreferenceStore::getBool(const QString &key)
{
    QMutexLocker lock(&m_mutex);
    refreshIfChanged();
    const auto it = m_values.find(key.toStdString());
    if (it == m_values.end() || !it->is_boolean())
        return std::nullopt;
    return it->get<bool>();
}

std::optional<qint64> JsonPreferenceStore::getInt(const QString &key)
{
    QMutexLocker lock(&m_mutex);
    refreshIfChanged();
    const auto it = m_values.find(key.toStdString());
    // Only JSON integers pass: 3 is returned, 3.0 is not.
    if (it == m_values.end() || !it->is_number_integer())
        return std::nullopt;
    return it->get<qint64>();
}

bool JsonPreferenceStore::contains(const QString &key)
{
    QMutexLocker lock(&m_mutex);
    refreshIfChanged();
    return m_values.contains(key.toStdString());
}

bool JsonPreferenceStore::setString(const QString &key, const QString &value)
{
    const nlohmann::json v = value.toStdString();
    return write(key, &v);
}

bool JsonPreferenceStore::setBool(const QString &key, bool value)
{
    const nlohmann::json v = value;
    return write(key, &v);
}

bool JsonPreferenceStore::setInt(const QString &key, qint64 value)
{
    const nlohmann::json v = value;
    return write(key, &v);
}

bool JsonPreferenceStore::remove(const QString &key)
{
    return write(key, nullptr);
}

bool JsonPreferenceStore::write(const QString &key, const nlohmann::json *value)
{
    QMutexLocker lock(&m_mutex);
    // Picks up keys saved by another process, which rewriting the whole file from an old cache
    // would drop.
    refreshIfChanged();
    nlohmann::ordered_json next = m_values;
    // A null pointer means removal; erasing an absent key changes nothing, but the file is still
    // rewritten.
    if (value)
        next[key.toStdString()] = *value;
    else
        next.erase(key.toStdString());

    const QString dir = QFileInfo(m_filePath).absolutePath();
    if (!QDir().mkpath(dir)) {
        warn(QStringLiteral("dossier de configuration impossible à créer: ") + dir);
        return false;
    }
    // A failure (a full disk) keeps the former file, and the values held here stay those of that file.
    if (const auto failure = AtomicWrite::replaceContent(m_filePath, next.dump(2))) {
        warn(QStringLiteral("écriture impossible de ") + m_filePath + QStringLiteral(": ") + *failure);
        return false;
    }
    m_values = std::move(next);
    // Taking the new stamp avoids re-reading our own write. If stat fails, the default size of -1
    // matches no real file and forces a reload.
    m_loaded = stampOf(m_filePath).value_or(FileStamp{});
    return true;
}
