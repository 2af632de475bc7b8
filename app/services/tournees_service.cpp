#include "app/services/tournees_service.h"

#include "app/utils/app_exception.h"

// Placeholder bodies: the mapping and the requests are written next.

namespace {
std::chrono::milliseconds g_timeLimit = TourneesService::kDefaultTimeLimit;
} // namespace

void TourneesService::setTimeLimit(std::chrono::milliseconds limit) { g_timeLimit = limit; }
std::chrono::milliseconds TourneesService::timeLimit() { return g_timeLimit; }

QCoro::Task<QList<DossierStop>> TourneesService::fetchTournees(QString)
{
    throw AppException(QStringLiteral("non disponible"));
    co_return {};
}

QCoro::Task<DossierDetail> TourneesService::fetchDossierDetail(QString, QString)
{
    throw AppException(QStringLiteral("non disponible"));
    co_return {};
}

QCoro::Task<> TourneesService::reorderStops(QStringList, QString)
{
    throw AppException(QStringLiteral("non disponible"));
    co_return;
}

QCoro::Task<> TourneesService::setAbsent(bool, QString, QString)
{
    throw AppException(QStringLiteral("non disponible"));
    co_return;
}

DossierDetail DossierDetail::fromHydrateRow(const Json &) { return {}; }

DossierDetail DossierDetail::withAbsent(bool value) const
{
    DossierDetail copy = *this;
    copy.absent = value;
    return copy;
}
