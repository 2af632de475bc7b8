#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QStringList>

#include <memory>

class QQmlEngine;
class QQuickWindow;

// Top of the application: owns the QML engine and the element tree it builds in the host's window, and
// (with sign-in) the single session controller that every screen obtains from here.
class Root : public QObject {
    Q_OBJECT

public:
    explicit Root(QStringList arguments, QObject *parent = nullptr);
    ~Root() override;

    // Builds the element tree in the window; false (with a diagnostic line) when it cannot be built.
    bool start(QQuickWindow *window);

    QQmlEngine *engine() const { return m_engine.get(); }
    QQuickItem *rootItem() const { return m_rootItem; }
    const QStringList &arguments() const { return m_arguments; }

private:
    QStringList m_arguments;
    std::unique_ptr<QQmlEngine> m_engine;
    QPointer<QQuickItem> m_rootItem;
};
