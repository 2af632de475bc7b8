/*
 * Serves the dossier rows to a QML view as a flat list model and tracks their ticks. The page
 * fills it with replace() in one model reset; a later tick changes the stored row and reports just
 * the selected role, so delegates are updated rather than rebuilt. Setters that change nothing
 * stay silent. selectedNames() and allSelected() are worked out from the rows on demand, so no
 * separate selection can drift from the ticks.
 */
#include "app/features/server/server_dossier_list.h"

#include <algorithm>

ServerDossierList::ServerDossierList(QObject *parent)
    : QAbstractListModel(parent)
{
}

void ServerDossierList::replace(const QList<Row> &rows)
{
    // Compared before the assignment below overwrites the old rows.
    const bool countChanges = rows.size() != m_rows.size();
    beginResetModel();
    m_rows = rows;
    endResetModel();
    if (countChanges)
        Q_EMIT countChanged();
    // Sent even when the count stays the same, because the new rows bring their own ticks.
    Q_EMIT selectionChanged();
}

bool ServerDossierList::setSelected(int row, bool selected)
{
    if (row < 0 || row >= m_rows.size() || m_rows[row].selected == selected)
        return false;
    m_rows[row].selected = selected;
    const QModelIndex at = index(row);
    Q_EMIT dataChanged(at, at, {SelectedRole});
    Q_EMIT selectionChanged();
    return true;
}

void ServerDossierList::setAllSelected(bool selected)
{
    bool changed = false;
    for (Row &row : m_rows) {
        // Reads the old tick, so it has to come before the assignment.
        changed = changed || row.selected != selected;
        row.selected = selected;
    }
    if (!changed)
        return;
    // An empty list leaves `changed` false and has returned by now, so the last index is at least
    // 0.
    Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1), {SelectedRole});
    Q_EMIT selectionChanged();
}

QStringList ServerDossierList::selectedNames() const
{
    QStringList names;
    for (const Row &row : m_rows) {
        if (row.selected)
            names.append(row.name);
    }
    return names;
}

bool ServerDossierList::allSelected() const
{
    // std::all_of is true for an empty range, hence the separate test for rows.
    return !m_rows.isEmpty() && std::all_of(m_rows.cbegin(), m_rows.cend(), [](const Row &row) { return row.selected; });
}

QString ServerDossierList::dateText(const std::optional<QDateTime> &date)
{
    if (!date || !date->isValid())
        return QStringLiteral("Date inconnue");
    return date->toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm"));
}

int ServerDossierList::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ServerDossierList::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_rows.size())
        return {};
    const Row &row = m_rows.at(index.row());
    switch (role) {
    case NameRole:
    case Qt::DisplayRole:
        return row.name;
    case DateTextRole:
        return dateText(row.date);
    case SelectedRole:
        return row.selected;
    default:
        return {};
    }
}

QHash<int, QByteArray> ServerDossierList::roleNames() const
{
    return {{NameRole, "name"}, {DateTextRole, "dateText"}, {SelectedRole, "selected"}};
}
