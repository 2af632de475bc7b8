/*
 * Completes at once, so callers may await or drop it.
 */
#include "app/services/background_upload_scheduler.h"

QCoro::Task<> BackgroundUploadScheduler::cancelPeriodicUpload()
{
    co_return;
}
