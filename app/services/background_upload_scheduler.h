#pragma once

#include <QCoroTask>

// The link to a platform background-task scheduler. The desktop schedules nothing from inside the
// program (a systemd user timer or cron runs `photos_zentova --task NAME`), so there is nothing to cancel.
class BackgroundUploadScheduler {
public:
    static QCoro::Task<> cancelPeriodicUpload();
};
