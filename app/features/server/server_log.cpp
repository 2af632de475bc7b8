/*
 * Keeps two forms of one log: a raw text that grows with each append, and a list of sanitised
 * lines that the model shows. append() feeds both, and clearVisible() empties just the list. Text
 * leaves through sharedText(), which blanks bearer tokens in the raw text but keeps the rest,
 * while _sanitizeLog() also shortens pictures, base64 and overlong lines for display.
 */
#include "app/features/server/server_log.h"

#include <QRegularExpression>

namespace {

constexpr qsizetype kMaxShownLength = 2000;

// The first two rules of _sanitizeLog: a bearer token, alone or in an Authorization header, is blanked out.
QString redactBearerLine(QString line)
{
    static const QRegularExpression bearer(QStringLiteral("Bearer\\s+[A-Za-z0-9\\-._~+/=]+"));
    static const QRegularExpression header(QStringLiteral("Authorization:\\s*Bearer\\s+[A-Za-z0-9\\-._~+/=]+"));
    line.replace(bearer, QStringLiteral("Bearer [redacted]"));
    line.replace(header, QStringLiteral("Authorization: Bearer [redacted]"));
    return line;
}

} // namespace

ServerLog::ServerLog(QObject *parent)
    : QAbstractListModel(parent)
{
}

void ServerLog::append(const QString &line)
{
    m_raw += line;
    m_raw += u'\n';
    // The new row's number is the size before the append, and beginInsertRows() must announce it
    // before the list changes.
    const int row = int(m_visible.size());
    beginInsertRows({}, row, row);
    m_visible.append(_sanitizeLog(line));
    endInsertRows();
    Q_EMIT countChanged();
}

void ServerLog::appendBlock(const QString &title, const QString &body)
{
    append(u'[' + title + u']');
    // An empty body still splits into one empty part, so it logs a line of two blanks; "a\n" gives
    // "  a" and then "  ".
    for (const QString &line : body.split(u'\n'))
        append(QStringLiteral("  ") + line);
}

void ServerLog::clearVisible()
{
    if (m_visible.isEmpty())
        return;
    beginResetModel();
    m_visible.clear();
    endResetModel();
    Q_EMIT countChanged();
}

QString ServerLog::visibleText() const
{
    return m_visible.join(u'\n');
}

QString ServerLog::sharedText() const
{
    return redactBearer(m_raw);
}

QString ServerLog::redactBearer(const QString &text)
{
    // Line by line: a "Bearer" at the end of one line must not swallow the line break and the next line.
    QStringList lines = text.split(u'\n');
    for (QString &line : lines)
        line = redactBearerLine(std::move(line));
    return lines.join(u'\n');
}

QString ServerLog::_sanitizeLog(const QString &line)
{
    static const QRegularExpression inlinePicture(QStringLiteral("data:image[^\\s]*"));
    static const QRegularExpression base64Payload(QStringLiteral("base64,[A-Za-z0-9+/=\\s]+"));
    static const QRegularExpression longRun(QStringLiteral("[A-Za-z0-9+/=]{300,}"));

    // Tokens go first: if the long-run rule replaced the first 300 characters of a dotted token,
    // the bearer pattern would no longer match and the part after the dot would stay readable.
    QString result = redactBearerLine(line);
    if (result.contains(QStringLiteral("data:image")) || result.contains(QStringLiteral("base64,"))) {
        // This takes everything up to the next white space, including a "base64," inside the same
        // data URI; the next rule is for payloads without that prefix.
        result.replace(inlinePicture, QStringLiteral("data:image...[omitted]"));
        result.replace(base64Payload, QStringLiteral("base64...[omitted]"));
    }
    result.replace(longRun, QStringLiteral("[base64 omitted]"));
    // The trimmed length decides, but the cut counts from the start of the untrimmed text. That
    // text is at least as long, so index 1999 exists: 2001 letters become the first 2000 plus the
    // marker.
    if (result.trimmed().size() > kMaxShownLength) {
        qsizetype cut = kMaxShownLength;
        // Never half of a character that takes two UTF-16 units.
        if (result.at(cut - 1).isHighSurrogate())
            --cut;
        return result.left(cut) + QStringLiteral("… [truncated]");
    }
    return result;
}

int ServerLog::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_visible.size());
}

QVariant ServerLog::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_visible.size())
        return {};
    if (role == LineRole || role == Qt::DisplayRole)
        return m_visible.at(index.row());
    return {};
}

QHash<int, QByteArray> ServerLog::roleNames() const
{
    return {{LineRole, "line"}};
}
