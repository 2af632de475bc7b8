/*
 * Keeps typed values in a map and logs each write attempted through the setters or remove(). The
 * setters share set(), which logs first, then checks refused, then stores; remove() follows the
 * same order. The getters answer only for the exact stored type, so reading a key as another type
 * looks the same as an absent key.
 */
#pragma once

#include "platform/preference_store.h"

#include <QMap>
#include <QSet>
#include <QStringList>
#include <QVariant>

// Preferences in memory, with the writes in the order they happened ("set key" / "remove key").
class MemoryPreferences : public PreferenceStore {
public:
    // Filling this directly skips both the log and refused; integers must go in as qint64, since
    // getInt() ignores a plain int.
    QMap<QString, QVariant> values;
    QStringList writes;
    // Keys whose writes fail as on a full disk: recorded in `writes`, the value kept, false returned.
    QSet<QString> refused;

    std::optional<QString> getString(const QString &key) override
    {
        const QVariant v = values.value(key);
        // An absent key gives an invalid QVariant, whose type does not match, hence nullopt.
        return v.typeId() == QMetaType::QString ? std::optional(v.toString()) : std::nullopt;
    }
    std::optional<bool> getBool(const QString &key) override
    {
        const QVariant v = values.value(key);
        return v.typeId() == QMetaType::Bool ? std::optional(v.toBool()) : std::nullopt;
    }
    std::optional<qint64> getInt(const QString &key) override
    {
        const QVariant v = values.value(key);
        return v.typeId() == QMetaType::LongLong ? std::optional(v.toLongLong()) : std::nullopt;
    }
    bool setString(const QString &key, const QString &value) override { return set(key, value); }
    bool setBool(const QString &key, bool value) override { return set(key, value); }
    bool setInt(const QString &key, qint64 value) override { return set(key, QVariant::fromValue(value)); }
    bool remove(const QString &key) override
    {
        writes.append(QStringLiteral("remove ") + key);
        if (refused.contains(key))
            return false;
        values.remove(key);
        return true;
    }
    bool contains(const QString &key) override { return values.contains(key); }

private:
    bool set(const QString &key, const QVariant &value)
    {
        writes.append(QStringLiteral("set ") + key);
        if (refused.contains(key))
            return false;
        values.insert(key, value);
        return true;
    }
};
