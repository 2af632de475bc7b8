#include "app/features/server/server_log.h"

ServerLog::ServerLog(QObject *parent)
    : QAbstractListModel(parent)
{
}

void ServerLog::append(const QString &) { }
void ServerLog::appendBlock(const QString &, const QString &) { }
void ServerLog::clearVisible() { }
QString ServerLog::visibleText() const { return QString(); }
QString ServerLog::_sanitizeLog(const QString &line) { return line; }
int ServerLog::rowCount(const QModelIndex &) const { return 0; }
QVariant ServerLog::data(const QModelIndex &, int) const { return {}; }
QHash<int, QByteArray> ServerLog::roleNames() const { return {{LineRole, "line"}}; }
