#include "platform/qt/gui_clipboard.h"

#include "platform/qt/diagnostic_line.h"

#include <QClipboard>
#include <QGuiApplication>

namespace {

QClipboard *guiClipboard()
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return nullptr;
    return QGuiApplication::clipboard();
}

} // namespace

void GuiClipboard::setText(const QString &text)
{
    if (QClipboard *clipboard = guiClipboard())
        clipboard->setText(text);
    else
        DiagnosticLine::write(QStringLiteral("⚠️ Presse-papier indisponible sans fenêtre"));
}

QString GuiClipboard::text()
{
    QClipboard *clipboard = guiClipboard();
    return clipboard ? clipboard->text() : QString();
}
