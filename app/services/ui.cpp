#include "app/services/ui.h"

#include "app/utils/log.h"

namespace {

// Used before the shell's frame exists and after it has gone: nothing to show, so the log says what was
// dropped.
class DetachedUi : public Ui {
public:
    void showSnackBar(QObject *, const QString &text, Duration, std::optional<SnackBarAction>) override
    {
        Log::line(QStringLiteral("⚠️ Message sans écran: ") + text);
    }
    QCoro::Task<bool> confirm(ConfirmRequest) override { co_return false; }
    int showProgress(const QString &, bool, std::function<void()>) override { return 0; }
    void closeProgress(int) override { }
    int push(const QUrl &view, const QVariantMap &) override
    {
        Log::line(QStringLiteral("⚠️ Écran non ouvert (pas de fenêtre): ") + view.toString());
        return kFirstRoute;
    }
    void pop() override { }
    void closeAllAboveFirst() override { }
    int currentRoute() const override { return kFirstRoute; }
};

Ui *g_installed = nullptr;

} // namespace

Ui &Ui::instance()
{
    static DetachedUi detached;
    return g_installed ? *g_installed : detached;
}

void Ui::install(Ui *ui)
{
    g_installed = ui;
}

void Ui::uninstall(Ui *ui)
{
    if (g_installed == ui)
        g_installed = nullptr;
}
