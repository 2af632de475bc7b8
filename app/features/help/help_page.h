#pragma once

#include "app/qml/frame_timings.h"

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

// The help screen: a fluency meter fed by the window's frame timings, with advice, and the user guide in
// collapsible sections.
class HelpPage : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickWindow *window READ window WRITE setWindow NOTIFY windowChanged)
    Q_PROPERTY(double score READ score NOTIFY scoreChanged)
    Q_PROPERTY(QString scoreText READ scoreText NOTIFY scoreChanged)
    Q_PROPERTY(QString levelWord READ levelWord NOTIFY scoreChanged)
    Q_PROPERTY(QColor levelColor READ levelColor NOTIFY scoreChanged)
    Q_PROPERTY(QString advice READ advice NOTIFY scoreChanged)
    Q_PROPERTY(QVariantList sections READ sections CONSTANT)

public:
    static constexpr int kMaxFrames = 120;
    static constexpr double kSmoothFrameMs = 33.3;
    static constexpr qint64 kUpdateEveryMs = 600;

    explicit HelpPage(QObject *parent = nullptr);

    QQuickWindow *window() const { return m_frames.window(); }
    void setWindow(QQuickWindow *window);

    double score() const { return m_score; }
    QString scoreText() const;
    QString levelWord() const;
    QColor levelColor() const;
    QString advice() const;
    // Each: {"title": text, "bullets": [text...]}.
    static QVariantList sections();

    // One report of rendered frames, received at `now`.
    void onFrameTimings(const QList<FrameTiming> &batch, const QDateTime &now);
    int frameCount() const { return int(m_durations.size()); }

    // Back navigation.
    Q_INVOKABLE void close();

Q_SIGNALS:
    void windowChanged();
    void scoreChanged();

private:
    enum class Level { fluide, moyen, lent };
    Level level() const;

    FrameTimings m_frames;
    QList<double> m_durations;
    QDateTime m_lastUpdate = QDateTime::fromMSecsSinceEpoch(0);
    double m_score = 100;
};
