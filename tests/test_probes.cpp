#include "testenv.h"

class TestProbes : public QObject {
    Q_OBJECT
private slots:
    void fmtH_data()
    {
        QTest::addColumn<double>("h");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << "-";
        QTest::newRow("negative") << -5.0 << "-";
        QTest::newRow("half") << 0.5 << "0.50 H/s";
        QTest::newRow("just under ten") << 9.999 << "10.00 H/s";
        QTest::newRow("ten") << 10.0 << "10.0 H/s";
        QTest::newRow("just under a thousand") << 999.96 << "1000.0 H/s";
        QTest::newRow("thousand") << 1000.0 << "1.00 kH/s";
        QTest::newRow("1234") << 1234.0 << "1.23 kH/s";
        QTest::newRow("12345") << 12345.0 << "12.3 kH/s";
        QTest::newRow("987654") << 987654.0 << "987.7 kH/s";
        QTest::newRow("2.5M") << 2500000.0 << "2.50 MH/s";
        QTest::newRow("1e12") << 1e12 << "1000.0 GH/s";
        QTest::newRow("5e12") << 5e12 << "5000.0 GH/s";
    }
    void fmtH()
    {
        QFETCH(double, h);
        QFETCH(QString, text);
        QCOMPARE(::fmtH(h), text);
    }
};

QTEST_GUILESS_MAIN(TestProbes)
#include "test_probes.moc"
