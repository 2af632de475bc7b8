#include "app/features/server/server_dossier_list.h"

ServerDossierList::ServerDossierList(QObject *parent)
    : QAbstractListModel(parent)
{
}

void ServerDossierList::replace(const QList<Row> &) { }
bool ServerDossierList::setSelected(int, bool) { return false; }
void ServerDossierList::setAllSelected(bool) { }
QStringList ServerDossierList::selectedNames() const { return {}; }
bool ServerDossierList::allSelected() const { return false; }
QString ServerDossierList::dateText(const std::optional<QDateTime> &) { return QString(); }
int ServerDossierList::rowCount(const QModelIndex &) const { return 0; }
QVariant ServerDossierList::data(const QModelIndex &, int) const { return {}; }
QHash<int, QByteArray> ServerDossierList::roleNames() const
{
    return {{NameRole, "name"}, {DateTextRole, "dateText"}, {SelectedRole, "selected"}};
}
