#pragma once

#include "platform/secure_store.h"

#include <QObject>
#include <QPointer>

// Secure store on QtKeychain: the Secret Service on Linux (gnome-keyring, KWallet), the Credential
// Manager on Windows. Entries are kept under one service name per application. A failure carries
// QtKeychain's own text as its message and the name of its error code as its details; SecureStorage
// turns them into the expert's message.
class KeychainSecureStore : public SecureStore {
public:
    explicit KeychainSecureStore(QString service);
    ~KeychainSecureStore() override;

    void read(const QString &key, Callback done) override;
    void write(const QString &key, const QString &value, Callback done) override;
    void remove(const QString &key, Callback done) override;

private:
    QString m_service;
    // Parent of the running jobs: callbacks of jobs that outlive the store are not called.
    QPointer<QObject> m_jobParent;
};
