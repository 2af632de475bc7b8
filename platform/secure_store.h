#pragma once

#include <QString>

#include <functional>
#include <optional>

// Per-user secure credential store (encrypted at rest by the platform). Operations complete
// asynchronously: `done` is called later on the caller's thread, never from inside the call.
class SecureStore {
public:
    struct Result {
        bool ok = true;
        std::optional<QString> value; // read: the stored text, absent when there is no such entry
        QString errorMessage;
        QString errorDetails;
    };
    using Callback = std::function<void(Result result)>;

    virtual ~SecureStore() = default;

    virtual void read(const QString &key, Callback done) = 0;
    virtual void write(const QString &key, const QString &value, Callback done) = 0;
    // Removing an entry that does not exist succeeds.
    virtual void remove(const QString &key, Callback done) = 0;
};
