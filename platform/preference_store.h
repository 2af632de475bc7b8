#pragma once

#include <QString>

#include <optional>

// Per-user persistent key-value store of typed values (text, boolean, integer).
// A key is absent or holds one value of one type; reading it as another type gives no value.
class PreferenceStore {
public:
    virtual ~PreferenceStore() = default;

    virtual std::optional<QString> getString(const QString &key) = 0;
    virtual std::optional<bool> getBool(const QString &key) = 0;
    virtual std::optional<qint64> getInt(const QString &key) = 0;

    // Writes return false when the value could not be made durable; the store then keeps its old content.
    virtual bool setString(const QString &key, const QString &value) = 0;
    virtual bool setBool(const QString &key, bool value) = 0;
    virtual bool setInt(const QString &key, qint64 value) = 0;
    virtual bool remove(const QString &key) = 0;
    virtual bool contains(const QString &key) = 0;
};
