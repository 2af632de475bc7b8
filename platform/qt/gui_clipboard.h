#pragma once

#include "platform/clipboard.h"

// The clipboard of the Qt GUI application; without one (an unattended task) it holds nothing.
class GuiClipboard : public Clipboard {
public:
    void setText(const QString &text) override;
    void setSecretText(const QString &text) override;
    QString text() override;
};
