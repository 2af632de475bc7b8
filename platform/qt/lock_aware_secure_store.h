#pragma once

#include "platform/secure_store.h"

#include <QObject>
#include <QPointer>

// QtKeychain reads an entry of a locked keyring as missing when the unlock prompt cannot show (no display
// under a timer): an unattended run would report a missing sign-in although the tokens are intact. Before
// each read the Secret Service is asked whether its default collection is locked; a locked one fails the
// read. Any doubt (no Secret Service, no default collection, no answer) leaves the read to the store itself.
class LockAwareSecureStore : public SecureStore {
public:
    explicit LockAwareSecureStore(SecureStore &inner);
    ~LockAwareSecureStore() override;
    LockAwareSecureStore(const LockAwareSecureStore &) = delete;
    LockAwareSecureStore &operator=(const LockAwareSecureStore &) = delete;

    void read(const QString &key, Callback done) override;
    void write(const QString &key, const QString &value, Callback done) override;
    void remove(const QString &key, Callback done) override;

private:
    void readUnlessLocked(const QString &collection, const QString &key, Callback done);

    SecureStore &m_inner;
    // Parent of the calls in flight: their answers are dropped once the store is gone.
    QPointer<QObject> m_calls;
};
