#pragma once

#include <QString>

#include <functional>

// The custom URL scheme whose links (the sign-in redirect) the program receives.
inline constexpr char kAppLinkScheme[] = "com.zentovamobile";

// Stream of app links (sign-in redirects) that reach the running instance, for example forwarded by a
// second start of the program.
class IncomingLinks {
public:
    using Handler = std::function<void(const QString &link)>;
    using SubscriptionId = quint64;

    virtual ~IncomingLinks() = default;

    // Whether `link` is one of ours (scheme compared without regard to case): only those are delivered.
    static bool isAppLink(const QString &link)
    {
        const qsizetype colon = link.indexOf(QLatin1Char(':'));
        return colon > 0 && link.left(colon).compare(QLatin1String(kAppLinkScheme), Qt::CaseInsensitive) == 0;
    }

    // Handlers are called on the UI thread, in subscription order, for every link delivered after they
    // subscribed.
    virtual SubscriptionId subscribe(Handler handler) = 0;
    virtual void unsubscribe(SubscriptionId id) = 0;
};
