#pragma once

#include "app/utils/app_exception.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

// A failure reported by the secure credential store: message() is the expert's French text naming the
// keyring; details() keeps the store's error code and its own (English) text for the diagnostic log.
class SecureStoreException : public AppException {
public:
    SecureStoreException(QString message, QString details);
    const QString &details() const { return m_details; }

private:
    QString m_details;
};

// The platform's secure credential store as coroutines. Entries are the application's "kc_" keys.
namespace SecureStorage {

inline const QString kAccessToken = QStringLiteral("kc_access_token");
inline const QString kRefreshToken = QStringLiteral("kc_refresh_token");
inline const QString kIdToken = QStringLiteral("kc_id_token");

// Absent when there is no such entry; store failures raise SecureStoreException.
QCoro::Task<std::optional<QString>> read(QString key);
QCoro::Task<> write(QString key, QString value);
QCoro::Task<> remove(QString key);
// Removes every entry the application keeps.
QCoro::Task<> deleteAll();

} // namespace SecureStorage
