#include "app/qml/particle_field.h"
#include "tests/support/isolated_home.h"

#include <QGuiApplication>
#include <QTest>

using Particle = ParticleField::Particle;
Q_DECLARE_METATYPE(Particle)

class TestParticleField : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void creationIsSeededAndInRange()
    {
        const QSizeF size(1280, 720);
        const auto first = ParticleField::createParticles(size);
        const auto again = ParticleField::createParticles(size);
        QCOMPARE(int(first.size()), 50);
        for (size_t i = 0; i < first.size(); ++i) {
            const Particle &p = first[i];
            QCOMPARE(p.x, again[i].x);
            QCOMPARE(p.dy, again[i].dy);
            QVERIFY(p.x >= 0 && p.x < 1280 && p.y >= 0 && p.y < 720);
            QVERIFY(qAbs(p.dx) <= 0.7 && qAbs(p.dy) <= 0.7);
            QVERIFY(p.radius >= 1.4 && p.radius < 4.4);
            QVERIFY(p.opacity >= 0.18 && p.opacity < 0.43);
            QCOMPARE(p.radiusStep, 0.02);
            QCOMPARE(p.opacityStep, 0.01);
        }
        // Another size spreads the same draws over the new extent.
        const auto wide = ParticleField::createParticles(QSizeF(2560, 720));
        QCOMPARE(wide[3].x, first[3].x * 2);
        QCOMPARE(wide[3].y, first[3].y);
    }

    void zeroSizeHasNoParticlesAndDoesNotStep()
    {
        QVERIFY(ParticleField::createParticles(QSizeF(0, 720)).empty());
        QVERIFY(ParticleField::createParticles(QSizeF(1280, -1)).empty());
        std::vector<Particle> particles{Particle{5, 5, 1, 1, 2, 0.2}};
        ParticleField::step(particles, QSizeF(0, 0));
        QCOMPARE(particles[0].x, 5.0);
        QCOMPARE(particles[0].opacity, 0.2);
    }

    void step_data()
    {
        QTest::addColumn<Particle>("before");
        QTest::addColumn<Particle>("after");
        // Field 100 × 50. Columns: x, y, dx, dy, radius, opacity, radiusStep, opacityStep.
        QTest::newRow("plain move") << Particle{10, 10, 0.5, -0.5, 2, 0.2, 0.02, 0.01}
                                    << Particle{10.5, 9.5, 0.5, -0.5, 2.02, 0.21, 0.02, 0.01};
        QTest::newRow("below zero jumps to the far edge") << Particle{0.2, 0.1, -0.5, -0.5, 2, 0.2, 0.02,
            0.01} << Particle{100, 50, -0.5, -0.5, 2.02, 0.21, 0.02, 0.01};
        QTest::newRow("beyond the far edge jumps to zero") << Particle{
            99.8, 49.9, 0.5, 0.5, 2, 0.2, 0.02, 0.01} << Particle{0, 0, 0.5, 0.5, 2.02, 0.21, 0.02, 0.01};
        QTest::newRow("exactly on the edge stays") << Particle{99.5, 10, 0.5, 0, 2, 0.2, 0.02, 0.01}
                                                   << Particle{100, 10, 0.5, 0, 2.02, 0.21, 0.02, 0.01};
        QTest::newRow("opacity reaching 0.4 turns back, clamped")
            << Particle{10, 10, 0, 0, 2, 0.395, 0.02, 0.01} << Particle{10, 10, 0, 0, 2.02, 0.4, 0.02, -0.01};
        QTest::newRow("opacity reaching 0.1 turns back, clamped")
            << Particle{10, 10, 0, 0, 2, 0.105, 0.02, -0.01} << Particle{10, 10, 0, 0, 2.02, 0.1, 0.02, 0.01};
        QTest::newRow("radius reaching 4 turns back, clamped") << Particle{
            10, 10, 0, 0, 3.99, 0.2, 0.02, 0.01} << Particle{10, 10, 0, 0, 4.0, 0.21, -0.02, 0.01};
        QTest::newRow("radius reaching 0.6 turns back, clamped") << Particle{
            10, 10, 0, 0, 0.61, 0.2, -0.02, 0.01} << Particle{10, 10, 0, 0, 0.6, 0.21, 0.02, 0.01};
    }

    void step()
    {
        QFETCH(Particle, before);
        QFETCH(Particle, after);
        std::vector<Particle> particles{before};
        ParticleField::step(particles, QSizeF(100, 50));
        const Particle &p = particles[0];
        QVERIFY2(qFuzzyCompare(1 + p.x, 1 + after.x), qPrintable(QString::number(p.x)));
        QVERIFY2(qFuzzyCompare(1 + p.y, 1 + after.y), qPrintable(QString::number(p.y)));
        QVERIFY(qFuzzyCompare(p.radius, after.radius));
        QVERIFY(qFuzzyCompare(p.opacity, after.opacity));
        QCOMPARE(p.radiusStep, after.radiusStep);
        QCOMPARE(p.opacityStep, after.opacityStep);
    }

    void linksJoinPairsAtMost150Apart()
    {
        std::vector<Particle> particles(4);
        particles[0].x = 0;
        particles[1].x = 150; // exactly 150 from the first: joined, fully transparent
        particles[2].x = 300.5; // 150.5 from the second: not joined
        particles[3].x = 75; // 75 from the first and the second
        const auto links = ParticleField::links(particles);
        QCOMPARE(int(links.size()), 3);
        QCOMPARE(links[0].a, 0);
        QCOMPARE(links[0].b, 1);
        QCOMPARE(links[0].alpha, 0);
        QCOMPARE(links[1].b, 3);
        QCOMPARE(links[1].alpha, 38); // (1 - 75/150) × 0.3 × 255 = 38.25
        QCOMPARE(links[2].a, 1);
        QCOMPARE(links[2].b, 3);

        Particle dot;
        dot.opacity = 0.25; // 63.75 rounds to 64
        QCOMPARE(ParticleField::circleAlpha(dot), 64);
    }

    void resizingTheItemRecreatesTheParticles()
    {
        ParticleField field;
        QCOMPARE(field.particleCount(), 0);
        field.setSize(QSizeF(640, 480));
        QCOMPARE(field.particleCount(), 50);
        field.advance();
        const qreal stepped = field.particles()[0].x;
        field.setSize(QSizeF(800, 480));
        QCOMPARE(field.particles()[0].x, ParticleField::createParticles(QSizeF(800, 480))[0].x);
        QVERIFY(field.particles()[0].x != stepped);
        field.setSize(QSizeF(0, 480));
        QCOMPARE(field.particleCount(), 0);
        field.advance();
        QCOMPARE(field.particleCount(), 0);
    }
};

ZENTOVA_TEST_MAIN(TestParticleField)
#include "tst_particle_field.moc"
