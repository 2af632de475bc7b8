#pragma once

#include <QList>
#include <QString>

// The preference keys and the value tables of the settings. Each reader applies its own default.
namespace PrefKeys {
inline const QString initiales = QStringLiteral("initiales");
inline const QString region = QStringLiteral("region");
inline const QString imageResize = QStringLiteral("image_resize");
inline const QString cleanupEnabled = QStringLiteral("cleanup_enabled");
inline const QString cleanupDays = QStringLiteral("cleanup_days");
inline const QString cleanupLastRun = QStringLiteral("cleanup_last_run");
inline const QString orientationLock = QStringLiteral("orientation_lock");
inline const QString enablePlateScanner = QStringLiteral("enable_plate_scanner");
inline const QString enableGps = QStringLiteral("enable_gps");
inline const QString enableWatermark = QStringLiteral("enable_watermark");
inline const QString preferredBackCamera = QStringLiteral("preferred_back_camera");
inline const QString apiUrl = QStringLiteral("api_url");
inline const QString apiConfirm = QStringLiteral("api_confirm");
inline const QString apiRetry = QStringLiteral("api_retry");
inline const QString focusHintShown = QStringLiteral("focus_hint_shown");
inline const QString lastPhotoPath = QStringLiteral("last_photo_path");
inline const QString lastPhotoDossier = QStringLiteral("last_photo_dossier");
} // namespace PrefKeys

struct LabeledCode {
    QString label;
    QString code;
};

namespace PrefTables {

// Plaque de rattachement, in display order.
inline const QList<LabeledCode> regions = {
    {QStringLiteral("NORD EST"), QStringLiteral("nord_est")},
    {QStringLiteral("OUEST"), QStringLiteral("ouest")},
    {QStringLiteral("ÎLE-DE-FRANCE"), QStringLiteral("idf")},
    {QStringLiteral("SUD EST"), QStringLiteral("sud_est")},
    {QStringLiteral("SUD OUEST"), QStringLiteral("sud_ouest")},
    {QStringLiteral("CENTRE EST"), QStringLiteral("centre_est")},
    {QStringLiteral("ZENTOVA"), QStringLiteral("zentova")},
};

// Size of images prepared for upload; the code read as an integer is the pixel size ("original": none).
inline const QList<LabeledCode> imageSizes = {
    {QStringLiteral("Ne pas retailler (original)"), QStringLiteral("original")},
    {QStringLiteral("Moyen – 1600 px"), QStringLiteral("1600")},
    {QStringLiteral("Standard – 2048 px"), QStringLiteral("2048")},
    {QStringLiteral("Haute qualité – 2560 px"), QStringLiteral("2560")},
};

struct RetentionChoice {
    QString label;
    int days; // 0 for the custom choice: the expert types the number
};

inline const QList<RetentionChoice> retention = {
    {QStringLiteral("30 jours"), 30},
    {QStringLiteral("60 jours"), 60},
    {QStringLiteral("Personnalisé"), 0},
};

} // namespace PrefTables
