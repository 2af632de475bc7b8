#pragma once

#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

#include <vector>

// Slowly drifting dots joined by faint lines, drawn behind the splash and login screens.
// The pattern is the same at every start: the generator is seeded with 7.
class ParticleField : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int particleCount READ particleCount NOTIFY particlesChanged)

public:
    struct Particle {
        qreal x = 0, y = 0; // position
        qreal dx = 0, dy = 0; // velocity, logical pixels per frame
        qreal radius = 0;
        qreal opacity = 0;
        qreal radiusStep = 0.02;
        qreal opacityStep = 0.01;
    };
    struct Link {
        int a = 0, b = 0; // particle indices, a < b
        int alpha = 0; // 0..255
    };

    static constexpr int kCount = 50;
    static constexpr unsigned kSeed = 7;
    static constexpr qreal kLinkDistance = 150;

    explicit ParticleField(QQuickItem *parent = nullptr);

    static std::vector<Particle> createParticles(const QSizeF &size);
    static void step(std::vector<Particle> &particles, const QSizeF &size);
    static std::vector<Link> links(const std::vector<Particle> &particles);
    static int circleAlpha(const Particle &p);

    // One displayed frame: step every particle, then repaint.
    Q_INVOKABLE void advance();

    void paint(QPainter *painter) override;

    const std::vector<Particle> &particles() const { return m_particles; }
    int particleCount() const { return int(m_particles.size()); }

Q_SIGNALS:
    void particlesChanged();

protected:
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    void ensureParticlesFor(const QSizeF &size);

    std::vector<Particle> m_particles;
    QSizeF m_builtFor; // the size the particles were made for
};
