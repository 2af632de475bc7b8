/*
 * Loads the root view into the host's window and keeps it as large as the window's content. The
 * constructor makes the controller and the gate, and start then hands the gate to the view as its
 * "app" property. Loading or creation problems end in a logged line and false.
 */
#include "app/root.h"

#include "app/controllers/auth_controller.h"
#include "app/my_app.h"
#include "app/utils/log.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

namespace {
const QString kRootView = QStringLiteral("qrc:/qt/qml/Zentova/Shell/RootView.qml");
}

Root::Root(QStringList arguments, QObject *parent)
    : QObject(parent)
    , m_arguments(std::move(arguments))
    , m_auth(new AuthController(this))
    , m_app(new MyApp(m_auth, this))
{
}

// The engine goes after this body, as a member; the controller and gate go last, as QObject
// children, so the view never outlives them.
Root::~Root()
{
    // Items made by the engine go before the engine.
    delete m_rootItem.data();
}

bool Root::start(QQuickWindow *window)
{
    m_engine = std::make_unique<QQmlEngine>();
    m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));

    QQmlComponent component(m_engine.get(), QUrl(kRootView));
    QObject *created = component.isReady() ? component.createWithInitialProperties(
                           {{QStringLiteral("app"), QVariant::fromValue<QObject *>(m_app)}})
                                           : nullptr;
    // Null both when nothing was created and when the root object is not a visual item; the latter
    // still has to be deleted.
    auto *item = qobject_cast<QQuickItem *>(created);
    if (!item) {
        delete created;
        Log::line(QStringLiteral("❌ Interface impossible à charger: ") + component.errorString().trimmed());
        return false;
    }
    m_rootItem = item;
    // Sets the visual parent only; deleting the item remains the destructor's task.
    item->setParentItem(window->contentItem());
    item->setSize(window->contentItem()->size());
    // With the item as context, the connection ends when the item is deleted.
    QObject::connect(window->contentItem(), &QQuickItem::widthChanged, item,
        [item, window] { item->setWidth(window->contentItem()->width()); });
    QObject::connect(window->contentItem(), &QQuickItem::heightChanged, item,
        [item, window] { item->setHeight(window->contentItem()->height()); });
    window->setColor(Qt::white);
    return true;
}
