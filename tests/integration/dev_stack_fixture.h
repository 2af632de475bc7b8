#pragma once

#include <QElapsedTimer>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

// One HTTP exchange, made synchronously for tests (redirects are not followed).
struct HttpAnswer {
    int status = 0;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorText;
    QList<QNetworkReply::RawHeaderPair> headers;
    qint64 elapsedMs = 0;

    QByteArray header(const QByteArray &name) const;
    QJsonObject object() const { return QJsonDocument::fromJson(body).object(); }
    QJsonDocument json() const { return QJsonDocument::fromJson(body); }
};

class HttpClient {
public:
    HttpAnswer send(const QByteArray &verb, const QUrl &url, const QByteArray &body = {},
        const QList<QPair<QByteArray, QByteArray>> &headers = {});
    // Takes ownership of the multipart body.
    HttpAnswer sendMultipart(
        const QUrl &url, QHttpMultiPart *multipart, const QList<QPair<QByteArray, QByteArray>> &headers = {});
    // A fresh cookie jar: a new browser session.
    void forgetCookies();

private:
    HttpAnswer wait(QNetworkReply *reply);
    QNetworkAccessManager m_manager;
};

// Tokens of the identity provider's token endpoint.
struct OidcTokens {
    QString accessToken;
    QString idToken;
    QString refreshToken;
    QJsonObject raw;
};

// The development stack, started for one test program: the identity provider (node) and the API server,
// on free loopback ports, with the server's photos and the provider's keys and sessions in a temporary
// folder. Both stop with the object.
class DevStack {
public:
    static constexpr auto kClientId = "appli-mobile";
    static constexpr auto kRedirectUri = "com.zentovamobile:/oauthredirect";
    static constexpr auto kScopes = "openid profile email offline_access";
    static constexpr auto kPassword = "expert";

    DevStack();
    ~DevStack();

    // Starts both; the error says what went wrong.
    bool start(int accessTokenTtlSeconds, QString *error);
    // Stops the identity provider and starts it again on the same port with the same data folder.
    bool restartIdp(QString *error);

    QString issuer() const;
    // The environment variables that point the program at this stack (its build settings' addresses).
    QMap<QString, QString> programSettings() const;
    QString idpOutput();
    QUrl api(const QString &pathAndQuery) const;
    QString dataDir() const { return m_dir.filePath(QStringLiteral("data")); }
    QString workDir() const { return m_dir.path(); }
    QString serverOutput();

    // The whole browser sign-in without a browser, up to the redirect URL (empty on failure, with error).
    QUrl authorize(HttpClient &http, const QString &login, const QString &codeChallenge, const QString &state,
        QString *error);
    // Sign-in and code exchange in one.
    OidcTokens signIn(const QString &login, QString *error);
    HttpAnswer exchangeCode(HttpClient &http, const QString &code, const QString &verifier);
    HttpAnswer refresh(HttpClient &http, const QString &refreshToken);

    // Plans a fault on the server (a JSON object or list, see the server's /_control/faults).
    bool plan(const QByteArray &faultJson);
    // Waits up to 15 s until the API server handles no request, also none a client gave up on.
    bool waitServerIdle();
    // What the server recorded of the requests of one kind ("photos", "dossier", …), oldest first.
    QJsonArray posted(const QString &kind);

    static QString randomString(int length);
    static QString codeChallenge(const QString &verifier);
    static QJsonObject jwtPayload(const QString &token);

private:
    bool startIdp(QString *error);
    // Whether the identity provider serves its discovery document before `clock` reaches 30 s.
    bool idpAnswers(const QElapsedTimer &clock);

    QTemporaryDir m_dir;
    QTemporaryDir m_idpDir; // the provider's keys and sessions, apart from the server's folders
    QProcess m_idp;
    QProcess m_server;
    int m_idpPort = 0;
    int m_serverPort = 0;
    int m_accessTokenTtl = 0;
    QByteArray m_serverOutput;
    QByteArray m_idpOutput;
};
