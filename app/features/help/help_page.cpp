/*
 * Rates how smoothly the window draws and supplies the texts of the help screen. Frame reports
 * arrive through a signal and are ignored until markOpened() has set a starting time; after that,
 * their durations fill a bounded list of recent frames. From that list a percentage of smooth
 * frames is computed at limited intervals, and the level, its word, colour and advice are all
 * derived from that one number on demand. The guide itself is fixed text, independent of the
 * meter.
 */
#include "app/features/help/help_page.h"

#include "app/services/ui.h"
#include "build_settings.h"

#include <QStringList>

HelpPage::HelpPage(QObject *parent)
    : QObject(parent)
{
    // The current time is passed in rather than read inside, so the update interval in
    // onFrameTimings() depends on its arguments alone.
    connect(&m_frames, &FrameTimings::reported, this,
        [this](const QList<FrameTiming> &batch) { onFrameTimings(batch, QDateTime::currentDateTime()); });
}

void HelpPage::setWindow(QQuickWindow *window)
{
    // The window is stored in m_frames alone, which is why the comparison asks it. Setting the
    // same window again emits nothing, so a binding on it is not triggered for no change.
    if (window == m_frames.window())
        return;
    m_frames.setWindow(window);
    Q_EMIT windowChanged();
}

void HelpPage::markOpened()
{
    // The first call wins. A later one would move the starting time forward and leave out frames
    // that belong to the open screen.
    if (isOpened())
        return;
    // Must be read from the same clock as the frames' vsync times, because the two are compared
    // directly in onFrameTimings(). A value of zero or more also makes isOpened() true, so it is
    // set before the signal.
    m_ratedFromUs = FrameTimings::nowUs();
    Q_EMIT openedChanged();
}

void HelpPage::onFrameTimings(const QList<FrameTiming> &batch, const QDateTime &now)
{
    // Reports received before the opening are dropped whole, not kept for later.
    if (!isOpened())
        return;
    for (const FrameTiming &frame : batch) {
        // A report may still carry frames begun before the opening, so each is checked by its
        // start. With a mark of 5000000, a frame started at 4999000 is left out even if it ended
        // after the mark.
        if (frame.vsyncStartUs >= m_ratedFromUs)
            m_durations.append(frame.durationMs());
    }
    // Drops the oldest durations from the front so that the score follows recent behaviour: 110
    // held plus 20 new make 130, and the first 10 go.
    if (m_durations.size() > kMaxFrames)
        m_durations.remove(0, m_durations.size() - kMaxFrames);
    // Too few frames say more about the moment than about the machine: the score waits for more.
    if (m_durations.size() < kMinFrames)
        return;
    // Limits how often the score moves, not which frames count: those of a skipped batch are
    // already in the list. After an update, a batch 400 ms later is only stored, while one at 650
    // ms brings a new score. As m_lastUpdate begins at the epoch, the first score does not wait
    // for the interval.
    if (m_lastUpdate.msecsTo(now) < kUpdateEveryMs)
        return;
    m_lastUpdate = now;
    const auto smooth = std::count_if(
        m_durations.cbegin(), m_durations.cend(), [](double ms) { return ms <= kSmoothFrameMs; });
    // The division is sound because fewer than kMinFrames has already returned. With 90 smooth
    // frames out of 120 the score is 75, which level() rates as `moyen`.
    m_score = double(smooth) / double(m_durations.size()) * 100.0;
    // This one signal also notifies the text, word, colour and advice, since they are computed
    // from m_score when read.
    Q_EMIT scoreChanged();
}

HelpPage::Level HelpPage::level() const
{
    // Tested from the top down, so the second limit covers 60 up to just under 85. m_score starts
    // at 100, so the meter reads `fluide` until a first score is computed.
    if (m_score >= 85)
        return Level::fluide;
    if (m_score >= 60)
        return Level::moyen;
    return Level::lent;
}

QString HelpPage::scoreText() const
{
    // Rounded for display only; level() compares the exact value. With 55 smooth frames of 65, the
    // score of about 84.6 is shown as "85%" and its level is `moyen`.
    return QString::number(qRound(m_score)) + QStringLiteral("%");
}

QString HelpPage::levelWord() const
{
    // There is no default branch, so a compiler can warn when a new Level is not handled. `lent`
    // leaves the switch for the final return, which gives the function a value on every path;
    // levelColor() and advice() have the same shape.
    switch (level()) {
    case Level::fluide:
        return QStringLiteral("Fluide");
    case Level::moyen:
        return QStringLiteral("Moyen");
    case Level::lent:
        break;
    }
    return QStringLiteral("Lent");
}

QColor HelpPage::levelColor() const
{
    switch (level()) {
    case Level::fluide:
        // fromRgba() reads 0xAARRGGBB, so the leading FF is needed for an opaque colour.
        return QColor::fromRgba(0xFF16A34A);
    case Level::moyen:
        return QColor::fromRgba(0xFFD97706);
    case Level::lent:
        break;
    }
    return QColor::fromRgba(0xFFDC2626);
}

QString HelpPage::advice() const
{
    switch (level()) {
    case Level::fluide:
        return QStringLiteral("L'appareil gère bien l'application. Toutes les fonctions sont disponibles.");
    case Level::moyen:
        // The GPS and plate scanner named here are the options described in sections(); keep the
        // wording of both in step.
        return QStringLiteral("Des ralentissements peuvent apparaître. Désactivez le GPS et le scanner de plaque "
                              "dans Paramètres.");
    case Level::lent:
        break;
    }
    return QStringLiteral("L'appareil peine à faire tourner l'application. Désactivez le GPS et le scanner de "
                          "plaque, et évitez les dossiers avec beaucoup de photos.");
}

void HelpPage::close()
{
    // Takes the top screen off the shared navigation stack, so it must be called while this screen
    // is the one on top.
    Ui::instance().pop();
}

// Exposed as a CONSTANT property without a change signal, so the content must not depend on
// anything that varies while the program runs.
QVariantList HelpPage::sections()
{
    // The two keys are what the view looks up; renaming one here means renaming it there.
    const auto section = [](const QString &title, const QStringList &bullets) {
        return QVariantMap{{QStringLiteral("title"), title}, {QStringLiteral("bullets"), bullets}};
    };
    // The list order is the order handed to the view. The last section has a single bullet, taken
    // from the build settings and read as UTF-8.
    return {
        section(QStringLiteral("À quoi sert l'application"),
            {
                QStringLiteral("Prendre des photos et les rattacher à un numéro de dossier."),
                QStringLiteral("Les photos sont enregistrées sur le téléphone, même sans réseau."),
                QStringLiteral("La date, l'heure et les métadonnées EXIF sont ajoutées à chaque photo."),
                QStringLiteral("Les photos sont ensuite envoyées au serveur de votre plaque de rattachement."),
            }),
        section(QStringLiteral("Les étapes, du dossier à l'envoi"),
            {
                QStringLiteral("1) Saisir le numéro de dossier (ou le retrouver par plaque, voir plus bas)."),
                QStringLiteral("2) Appuyer sur « Ouvrir l'appareil photo »."),
                QStringLiteral("3) Prendre les photos avec le gros bouton blanc."),
                QStringLiteral("4) Appuyer sur ✓ (en haut à gauche) pour revenir."),
                QStringLiteral("5) Envoyer la photo ou toutes les photos du dossier."),
            }),
        section(QStringLiteral("Retrouver un dossier"),
            {
                QStringLiteral("Si vous connaissez le numéro, tapez-le directement : aucune recherche n'est "
                               "nécessaire."),
                QStringLiteral("Pour le retrouver à partir d'une plaque : tapez l'immatriculation puis appuyez sur "
                               "la loupe 🔍."),
                QStringLiteral("Si le scanner de plaque est activé (Paramètres), l'icône voiture 🚗 permet de lire "
                               "la plaque avec la caméra."),
                QStringLiteral("Si plusieurs dossiers correspondent, choisissez le bon dans la liste proposée."),
                QStringLiteral("Le dernier dossier utilisé est mémorisé automatiquement."),
            }),
        section(QStringLiteral("Prise de vue"),
            {
                QStringLiteral("Le gros bouton blanc déclenche la photo ; vous pouvez enchaîner sans attendre."),
                QStringLiteral("Appuyer sur l'écran fait la mise au point ; pincer permet de zoomer."),
                QStringLiteral("Le flash se règle en haut de l'écran : auto, activé ou désactivé."),
                QStringLiteral("Si l'appareil a plusieurs objectifs, ils sont sélectionnables."),
                QStringLiteral("Boutons en haut à gauche : ✓ pour terminer, ☁️ pour envoyer les photos du dossier "
                               "(le chiffre indique les photos en attente)."),
            }),
        section(QStringLiteral("Envoi des photos"),
            {
                QStringLiteral("L'envoi est possible photo par photo ou pour tout le dossier d'un coup."),
                QStringLiteral("Une connexion est nécessaire (Wi-Fi recommandé) ; sans réseau, les photos restent "
                               "sur le téléphone."),
                QStringLiteral("En cas d'échec, l'envoi est réessayé automatiquement."),
                QStringLiteral("Tant que l'envoi n'est pas confirmé, la photo reste « en attente »."),
            }),
        section(QStringLiteral("Galerie"),
            {
                QStringLiteral("La galerie affiche les photos classées par dossier."),
                QStringLiteral("« En attente » = pas encore envoyées ; « envoyées » = déjà transmises au serveur."),
                QStringLiteral("Une photo peut être supprimée directement depuis la galerie."),
                QStringLiteral("Le nettoyage automatique supprime les photos envoyées après le délai défini dans "
                               "Paramètres."),
            }),
        section(QStringLiteral("Paramètres essentiels"),
            {
                QStringLiteral("Initiales : votre identifiant dans le nom des fichiers photo."),
                QStringLiteral("Plaque de rattachement : détermine le serveur destinataire des photos."),
                QStringLiteral("Taille des images : « original » conserve la résolution ; les autres options "
                               "allègent l'envoi."),
                QStringLiteral("Nettoyage automatique : supprime les photos envoyées après le délai choisi (30, 60 "
                               "jours ou personnalisé)."),
            }),
        section(QStringLiteral("Options facultatives"),
            {
                QStringLiteral("Incruster la date : ajoute la date et l'heure sur l'image (activé par défaut)."),
                QStringLiteral("Géolocaliser les photos : ajoute les coordonnées GPS dans l'EXIF. La pastille "
                               "verte/rouge dans la caméra indique l'état."),
                QStringLiteral("Reconnaissance de plaque : affiche l'icône voiture pour scanner les plaques."),
                QStringLiteral("Objectif par défaut : choisit l'objectif utilisé à l'ouverture de la caméra."),
                QStringLiteral("Désactiver le GPS et le scanner accélère l'application sur les appareils peu "
                               "puissants."),
            }),
        section(QStringLiteral("En cas de problème"),
            {
                QStringLiteral("Session expirée → reconnectez-vous depuis le menu."),
                QStringLiteral("Pas de réseau → l'envoi est bloqué, les photos restent sur le téléphone."),
                QStringLiteral("Dossier introuvable → vérifiez la saisie ou utilisez la recherche par plaque."),
                QStringLiteral("Permission GPS refusée → les photos sont enregistrées sans coordonnées."),
                QStringLiteral("Erreur caméra → fermez puis relancez l'application."),
            }),
        section(QStringLiteral("Support"), {QString::fromUtf8(BuildSettings::kSupportEmail)}),
    };
}
