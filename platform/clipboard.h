#pragma once

#include <QString>

// The desktop's clipboard (text only). Call on the UI thread.
class Clipboard {
public:
    virtual ~Clipboard() = default;

    virtual void setText(const QString &text) = 0;
    // A secret (a password, a token): marked so that clipboard managers keep it out of their history.
    virtual void setSecretText(const QString &text) = 0;
    // The clipboard's text now; empty when it holds none.
    virtual QString text() = 0;
};
