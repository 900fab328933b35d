// Helpers for the window: number texts in the window's language, the text sizes
// and colours every view shares.
#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QQuickItem>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class Ui : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    // Pixel sizes of the text roles.
    Q_PROPERTY(qreal body READ body CONSTANT)
    Q_PROPERTY(qreal caption READ caption CONSTANT)
    Q_PROPERTY(qreal callout READ callout CONSTANT)
    Q_PROPERTY(qreal headline READ headline CONSTANT)
    Q_PROPERTY(qreal title3 READ title3 CONSTANT)
    Q_PROPERTY(qreal figure READ figure CONSTANT)
    // Fonts: the monospaced one of the desktop, and one whose digits all have
    // the same width (for figures that change while the user watches).
    Q_PROPERTY(QString fixedFamily READ fixedFamily CONSTANT)
    Q_PROPERTY(QString figureFamily READ figureFamily CONSTANT)
    // Colours of the desktop's current scheme, light or dark; they change
    // with it while the window is open.
    Q_PROPERTY(bool dark READ dark NOTIFY coloursChanged)
    Q_PROPERTY(QColor text READ textColour NOTIFY coloursChanged)
    Q_PROPERTY(QColor secondary READ secondaryColour NOTIFY coloursChanged)
    Q_PROPERTY(QColor window READ windowColour NOTIFY coloursChanged)
    Q_PROPERTY(QColor base READ baseColour NOTIFY coloursChanged)
    Q_PROPERTY(QColor highlight READ highlightColour NOTIFY coloursChanged)
    Q_PROPERTY(QColor highlightedText READ highlightedTextColour NOTIFY coloursChanged)
    // The desktop's accent colour where it names one, otherwise blue: focus
    // rings, switches that are on, the chosen entry of a list.
    Q_PROPERTY(QColor accent READ accentColour NOTIFY coloursChanged)
    // Fixed tints.
    Q_PROPERTY(QColor green READ green CONSTANT)
    Q_PROPERTY(QColor orange READ orange CONSTANT)
    Q_PROPERTY(QColor red READ red CONSTANT)
    Q_PROPERTY(QColor blue READ blue CONSTANT)
    Q_PROPERTY(QColor indigo READ indigo CONSTANT)
    // The XMRig release the installer fetches.
    Q_PROPERTY(QString xmrigVersion READ xmrigVersion CONSTANT)

public:
    explicit Ui(QObject *parent = nullptr);

    qreal body() const { return m_body; }
    qreal caption() const { return qRound(m_body * 11.0 / 13.0); }
    qreal callout() const { return qRound(m_body * 12.0 / 13.0); }
    qreal headline() const { return m_body; }
    qreal title3() const { return qRound(m_body * 16.0 / 13.0); }
    qreal figure() const { return qRound(m_body * 22.0 / 13.0); }
    QString fixedFamily() const { return m_fixedFamily; }
    QString figureFamily() const { return m_figureFamily; }

    // The current scheme's colours, also for C++ callers.
    static QColor text();
    static QColor secondary();
    static QColor accent();

    bool dark() const;
    QColor textColour() const { return text(); }
    QColor secondaryColour() const { return secondary(); }
    QColor windowColour() const;
    QColor baseColour() const;
    QColor highlightColour() const;
    QColor highlightedTextColour() const;
    QColor accentColour() const { return accent(); }
    static QColor green() { return QColor(0x1f, 0x9d, 0x4c); }
    static QColor orange() { return QColor(0xe8, 0x7a, 0x00); }
    static QColor red() { return QColor(0xd9, 0x34, 0x2b); }
    static QColor blue() { return QColor(0x25, 0x63, 0xeb); }
    static QColor indigo() { return QColor(0x58, 0x56, 0xd6); }

    static QString xmrigVersion();

    // `value` with `decimals` digits after the decimal mark of the window's
    // language (i18n::numbers()), never grouped: "2.35", "2,35".
    Q_INVOKABLE static QString fixed(double value, int decimals);
    // An amount of money with `decimals` digits: US dollars as "$0.040"
    // (as the earnings tile writes them), any other currency by its code,
    // "0.040 EUR"; "-" before either when below zero as shown.
    Q_INVOKABLE static QString money(double value, int decimals, const QString &currency);
    // The hashrate text ("-" for nothing), with the same decimal mark.
    Q_INVOKABLE static QString hashrate(double h);
    // A file address for a local folder (spaces and all).
    Q_INVOKABLE static QUrl fileUrl(const QString &path);
    // Space, Return or Enter: the keys that press a control with the focus.
    Q_INVOKABLE static bool pressKey(int key);
    // Whether `item` is `ancestor` or lies inside it.
    Q_INVOKABLE static bool within(const QQuickItem *item, const QQuickItem *ancestor);
    // `colour` at `alpha` (0 to 1) opacity: the faint fills and borders drawn
    // in the text colour or a tint.
    Q_INVOKABLE static QColor tint(const QColor &colour, qreal alpha);
    // `pattern` with %1 to %9 replaced by the matching entry of `args` in one
    // pass, so that a value holding "%2" stays as it is.
    Q_INVOKABLE static QString fill(const QString &pattern, const QStringList &args);

signals:
    void coloursChanged();

private:
    qreal m_body = 13;
    QString m_fixedFamily;
    QString m_figureFamily;
};
