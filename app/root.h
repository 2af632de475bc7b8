#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QStringList>

#include <memory>

class AuthController;
class MyApp;
class QQmlEngine;
class QQuickWindow;

// Top of the application: owns the single session controller (its start-up check begins with Root), the
// application gate below it, the QML engine and the element tree it builds in the host's window. Screens
// obtain the session controller from here.
class Root : public QObject {
    Q_OBJECT

public:
    explicit Root(QStringList arguments, QObject *parent = nullptr);
    ~Root() override;

    // Builds the element tree in the window; false (with a diagnostic line) when it cannot be built.
    bool start(QQuickWindow *window);

    AuthController *auth() const { return m_auth; }
    MyApp *app() const { return m_app; }
    QQmlEngine *engine() const { return m_engine.get(); }
    QQuickItem *rootItem() const { return m_rootItem; }
    const QStringList &arguments() const { return m_arguments; }

private:
    QStringList m_arguments;
    AuthController *m_auth = nullptr;
    MyApp *m_app = nullptr;
    std::unique_ptr<QQmlEngine> m_engine;
    QPointer<QQuickItem> m_rootItem;
};
