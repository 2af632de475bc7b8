#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// Lets the expert pick pictures (JPEG) from the machine's picture library.
class PicturePicker {
public:
    struct Result {
        QStringList paths;    // local paths in the picker's order; empty when the expert cancelled
        QString errorMessage; // non-empty when no picker could be shown
    };
    using Callback = std::function<void(Result result)>;

    virtual ~PicturePicker() = default;

    // Several pictures at once. `done` is called once, later, on the caller's thread.
    virtual void pickImages(Callback done) = 0;
};
