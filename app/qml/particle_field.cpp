/*
 * Animates a fixed set of dots and draws a line between those close to each other. A new item size
 * rebuilds the set from the seed; each advance then moves the dots and asks for a repaint, and
 * paint works out the links afresh from the current positions. The static functions hold the
 * arithmetic and touch no item state.
 */
#include "app/qml/particle_field.h"

#include "app/qml/theme.h"

#include <QPainter>

#include <cmath>
#include <random>

namespace {

// Uniform values in [0, 1) that are the same on every platform and standard library.
class UnitRandom {
public:
    explicit UnitRandom(unsigned seed)
        : m_engine(seed)
    {
    }
    // Keeps the top 53 bits, as many as a double holds exactly, and scales by 2^-53; the largest
    // result is 1 - 2^-53, so 1 is never reached.
    qreal next() { return qreal(m_engine() >> 11) * 0x1.0p-53; }

private:
    std::mt19937_64 m_engine;
};

void wrap(qreal &coordinate, qreal extent)
{
    // The overshoot is dropped: with a width of 800, -0.3 becomes 800 and 800.2 becomes 0, while
    // exactly 0 or 800 stays.
    if (coordinate < 0)
        coordinate = extent;
    else if (coordinate > extent)
        coordinate = 0;
}

void bounce(qreal &value, qreal &stepBy, qreal low, qreal high)
{
    // An opacity of 0.395 with step 0.01 reaches 0.405, is clamped to 0.4 and turns round, so the
    // next frame gives 0.39.
    value += stepBy;
    if (value <= low || value >= high) {
        stepBy = -stepBy;
        value = std::clamp(value, low, high);
    }
}

} // namespace

ParticleField::ParticleField(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

std::vector<ParticleField::Particle> ParticleField::createParticles(const QSizeF &size)
{
    std::vector<Particle> particles;
    // Written as negations so that a NaN size is turned away along with zero and negative ones.
    if (!(size.width() > 0) || !(size.height() > 0))
        return particles;
    UnitRandom random(kSeed);
    particles.reserve(kCount);
    for (int i = 0; i < kCount; ++i) {
        // The order of the six draws is part of the pattern; swapping two of them changes every
        // start picture.
        Particle p;
        p.x = random.next() * size.width();
        p.y = random.next() * size.height();
        // Maps [0, 1) to [-0.7, 0.7): a draw of 0.75 gives 0.35.
        p.dx = (2 * random.next() - 1) * 0.7;
        p.dy = (2 * random.next() - 1) * 0.7;
        // Can start above the 4.0 limit used in step: 4.3 is pulled to 4.0 on the first frame and
        // shrinks from there.
        p.radius = 1.4 + 3 * random.next();
        p.opacity = 0.18 + 0.25 * random.next();
        particles.push_back(p);
    }
    return particles;
}

void ParticleField::step(std::vector<Particle> &particles, const QSizeF &size)
{
    if (!(size.width() > 0) || !(size.height() > 0))
        return;
    for (Particle &p : particles) {
        p.x += p.dx;
        p.y += p.dy;
        wrap(p.x, size.width());
        wrap(p.y, size.height());
        bounce(p.opacity, p.opacityStep, 0.1, 0.4);
        bounce(p.radius, p.radiusStep, 0.6, 4.0);
    }
}

std::vector<ParticleField::Link> ParticleField::links(const std::vector<Particle> &particles)
{
    std::vector<Link> result;
    const int n = int(particles.size());
    for (int a = 0; a < n; ++a) {
        for (int b = a + 1; b < n; ++b) {
            const qreal d = std::hypot(particles[size_t(a)].x - particles[size_t(b)].x,
                particles[size_t(a)].y - particles[size_t(b)].y);
            // Fades with distance: 75 gives 0.5 * 0.3 * 255 = 38.25, so 38, and 150 gives 0.
            if (d <= kLinkDistance)
                result.push_back({a, b, int(std::lround((1 - d / kLinkDistance) * 0.3 * 255))});
        }
    }
    return result;
}

int ParticleField::circleAlpha(const Particle &p)
{
    return int(std::lround(p.opacity * 255));
}

void ParticleField::ensureParticlesFor(const QSizeF &size)
{
    // A move without a resize ends here, so the dots keep their drift.
    if (size == m_builtFor)
        return;
    m_builtFor = size;
    m_particles = createParticles(size);
    Q_EMIT particlesChanged();
}

void ParticleField::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    ensureParticlesFor(newGeometry.size());
}

void ParticleField::advance()
{
    ensureParticlesFor(size());
    step(m_particles, size());
    update();
}

void ParticleField::paint(QPainter *painter)
{
    painter->setRenderHint(QPainter::Antialiasing, true);
    QColor colour = QColor::fromRgba(Theme::kBrand);

    painter->setPen(Qt::NoPen);
    for (const Particle &p : m_particles) {
        colour.setAlpha(circleAlpha(p));
        painter->setBrush(colour);
        painter->drawEllipse(QPointF(p.x, p.y), p.radius, p.radius);
    }

    painter->setBrush(Qt::NoBrush);
    for (const Link &link : links(m_particles)) {
        colour.setAlpha(link.alpha);
        painter->setPen(QPen(colour, 1));
        const Particle &a = m_particles[size_t(link.a)];
        const Particle &b = m_particles[size_t(link.b)];
        painter->drawLine(QPointF(a.x, a.y), QPointF(b.x, b.y));
    }
}
