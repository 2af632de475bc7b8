#pragma once

// Platform adapters for the sign-in tests: a browser stand-in, a link stream that counts its
// subscribers, a scheme registry that records its calls and an in-memory secure store with injectable
// failures.

#include "platform/incoming_links.h"
#include "platform/secure_store.h"
#include "platform/url_launcher.h"
#include "platform/url_scheme_registry.h"

#include <QMap>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <map>

class CountingLinks : public IncomingLinks {
public:
    SubscriptionId subscribe(Handler handler) override
    {
        m_handlers.emplace(m_next, std::move(handler));
        return m_next++;
    }
    void unsubscribe(SubscriptionId id) override { m_handlers.erase(id); }
    void deliver(const QString &link)
    {
        auto copy = m_handlers;
        for (auto &entry : copy)
            entry.second(link);
    }
    int subscribers() const { return int(m_handlers.size()); }

private:
    std::map<SubscriptionId, Handler> m_handlers;
    SubscriptionId m_next = 1;
};

// Opens nothing: records the URL and, when `respond` is set, delivers the links it returns for that URL
// on the next turns of the event loop, one after the other.
class FakeBrowser : public UrlLauncher {
public:
    explicit FakeBrowser(CountingLinks *links)
        : m_links(links)
    {
    }
    bool openUrl(const QUrl &url) override
    {
        opened.append(url);
        if (!canOpen)
            return false;
        if (respond) {
            const QStringList links = respond(url);
            int delay = 0;
            for (const QString &link : links)
                QTimer::singleShot(delay += 5, [this, link] { m_links->deliver(link); });
        }
        return true;
    }

    bool canOpen = true;
    std::function<QStringList(const QUrl &)> respond;
    QList<QUrl> opened;

private:
    CountingLinks *m_links;
};

class RecordingSchemeRegistry : public UrlSchemeRegistry {
public:
    QString registerScheme(const QString &scheme, const QString &executablePath) override
    {
        calls.append({scheme, executablePath});
        return failure;
    }
    QString failure;
    QList<std::pair<QString, QString>> calls;
};

class MemorySecureStore : public SecureStore {
public:
    void read(const QString &key, Callback done) override
    {
        Result result;
        if (readFailure.contains(key)) {
            result.ok = false;
            result.errorMessage = readFailure.value(key).first;
            result.errorDetails = readFailure.value(key).second;
        } else if (entries.contains(key)) {
            result.value = entries.value(key);
        }
        later(std::move(done), result);
    }
    void write(const QString &key, const QString &value, Callback done) override
    {
        entries.insert(key, value);
        writes.append(key);
        later(std::move(done), Result{});
    }
    void remove(const QString &key, Callback done) override
    {
        entries.remove(key);
        readFailure.remove(key);
        removals.append(key);
        later(std::move(done), Result{});
    }

    QMap<QString, QString> entries;
    QMap<QString, std::pair<QString, QString>> readFailure; // key -> (message, details)
    QStringList writes;
    QStringList removals;

private:
    static void later(Callback done, Result result)
    {
        QTimer::singleShot(0, [done = std::move(done), result] { done(result); });
    }
};
