#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// Hands files or text to another program of the desktop: the expert's mail program, a copy saved
// elsewhere, the file manager. Operations complete asynchronously: `done` is called once, later, on the
// caller's thread, never from inside the call.
class ShareSheet {
public:
    struct Result {
        enum class Status { done, cancelled, failed };
        Status status = Status::done;
        QString errorMessage; // failed: why, in the platform's words
        QString path;         // saveCopyAs: where the copy was written
        bool ok() const { return status == Status::done; }
    };
    using Callback = std::function<void(Result result)>;

    virtual ~ShareSheet() = default;

    // A message holding the text, with an optional subject.
    virtual void shareText(const QString &text, const QString &subject, Callback done) = 0;
    // A message with the files (local paths) attached and the text as its body. Every file must be
    // readable: otherwise nothing is sent and the result says which one is not.
    virtual void shareFiles(
        const QStringList &paths, const QString &text, const QString &subject, Callback done)
        = 0;
    // Lets the expert choose where to save a copy of the file, then copies it there.
    virtual void saveCopyAs(const QString &path, Callback done) = 0;
    // Shows the files in the desktop's file manager (or opens their folder).
    virtual void showInFileManager(const QStringList &paths, Callback done) = 0;
};
