#pragma once

#include <QList>
#include <QString>

#include <utility>

// A map from text to V that keeps the order in which names were first inserted; inserting a name again
// replaces its value in place. Sized for a few dozen EXIF attributes: look-ups are linear.
template <typename V> class OrderedMap {
public:
    using Entry = std::pair<QString, V>;

    OrderedMap() = default;
    OrderedMap(std::initializer_list<Entry> entries)
    {
        for (const auto &entry : entries)
            insert(entry.first, entry.second);
    }

    void insert(const QString &name, V value)
    {
        for (auto &entry : m_entries)
            if (entry.first == name) {
                entry.second = std::move(value);
                return;
            }
        m_entries.append({name, std::move(value)});
    }
    bool contains(const QString &name) const { return find(name) != nullptr; }
    const V *find(const QString &name) const
    {
        for (const auto &entry : m_entries)
            if (entry.first == name)
                return &entry.second;
        return nullptr;
    }
    V value(const QString &name, V fallback = V()) const
    {
        const V *found = find(name);
        return found ? *found : fallback;
    }
    QStringList keys() const
    {
        QStringList names;
        for (const auto &entry : m_entries)
            names.append(entry.first);
        return names;
    }
    qsizetype size() const { return m_entries.size(); }
    bool isEmpty() const { return m_entries.isEmpty(); }
    void clear() { m_entries.clear(); }
    auto begin() const { return m_entries.begin(); }
    auto end() const { return m_entries.end(); }

    friend bool operator==(const OrderedMap &a, const OrderedMap &b) { return a.m_entries == b.m_entries; }

private:
    QList<Entry> m_entries;
};
