#pragma once

#include <QAbstractListModel>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

// The server screen's debug log. The raw text keeps every line as written, for the life of the screen: it is
// what is copied and shared. The visible log holds the sanitised lines, one list item per line, so a long run
// appends rows instead of laying out one growing text; it is emptied at the start of each run.
class ServerLog : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the server screen")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { LineRole = Qt::UserRole + 1 };

    explicit ServerLog(QObject *parent = nullptr);

    // _append: the raw log gets line + "\n", the visible log one item _sanitizeLog(line).
    void append(const QString &line);
    // _appendBlock: "[" + title + "]", then every line of the body (split at "\n") after two blanks.
    void appendBlock(const QString &title, const QString &body);
    // Empties the visible log; the raw log stays.
    void clearVisible();

    QString raw() const { return m_raw; }
    QStringList visibleLines() const { return m_visible; }
    int count() const { return int(m_visible.size()); }
    // The visible log as one text (the lines joined by "\n"), for the accessible description of the box.
    Q_INVOKABLE QString visibleText() const;

    // Blanks out bearer tokens, inline pictures and long base64 runs, and cuts a line beyond 2000 characters.
    static QString _sanitizeLog(const QString &line);
    // What is copied and shared: the raw log with bearer tokens blanked out (nothing else changes), so that a
    // token can never leave through a shared log even if a line were built with one.
    QString sharedText() const;
    // The bearer rules of _sanitizeLog alone, applied to every line of `text`.
    static QString redactBearer(const QString &text);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();

private:
    QString m_raw;
    QStringList m_visible;
};
