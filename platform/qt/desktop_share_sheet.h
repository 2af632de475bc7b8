#pragma once

#include "platform/share_sheet.h"

#include <QObject>

// Sharing on a Linux desktop: the e-mail portal (files passed as descriptors, so that a sandboxed mail
// program can read them), `xdg-email` when there is no portal; the file chooser portal for a copy; the
// file manager's ShowItems, or the folder opened when no file manager answers.
class DesktopShareSheet : public ShareSheet {
public:
    // `emailProgram`: what runs when the portal cannot compose the message (looked up on PATH).
    explicit DesktopShareSheet(QString emailProgram = QStringLiteral("xdg-email"));

    void shareText(const QString &text, const QString &subject, Callback done) override;
    void shareFiles(const QStringList &paths, const QString &text, const QString &subject, Callback done) override;
    void saveCopyAs(const QString &path, Callback done) override;
    void showInFileManager(const QStringList &paths, Callback done) override;

private:
    void composeEmail(const QStringList &paths, const QString &text, const QString &subject, Callback done);
    void runEmailProgram(const QStringList &paths, const QString &text, const QString &subject, Callback done);
    void later(Callback done, Result result);

    QString m_emailProgram;
    QObject m_context;
};
