/*
 * Reads and writes the system clipboard through QGuiApplication, looking it up again on each call.
 * Without a GUI application, writes only print a diagnostic line and reads give a null string.
 */
#include "platform/qt/gui_clipboard.h"

#include "platform/qt/diagnostic_line.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace {

QClipboard *guiClipboard()
{
    // The cast also fails for a plain QCoreApplication, which has no clipboard to ask for.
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

void GuiClipboard::setSecretText(const QString &text)
{
    QClipboard *clipboard = guiClipboard();
    if (!clipboard) {
        DiagnosticLine::write(QStringLiteral("⚠️ Presse-papier indisponible sans fenêtre"));
        return;
    }
    auto *data = new QMimeData;
    data->setText(text);
    // The hint KDE's Klipper and other clipboard managers honour: not kept in their history.
    data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
    // The clipboard takes ownership of data, so it must not be deleted here.
    clipboard->setMimeData(data);
}

QString GuiClipboard::text()
{
    QClipboard *clipboard = guiClipboard();
    return clipboard ? clipboard->text() : QString();
}
