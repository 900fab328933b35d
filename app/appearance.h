// The desktop's appearance: its colour scheme (light or dark) and accent
// colour as the XDG desktop portal reports them, read at start and followed
// while the application runs, together with the application palette.
#pragma once

#include <QColor>
#include <QDBusMessage>
#include <QObject>
#include <QPalette>

// One per process; made at its first use.
class DesktopAppearance : public QObject {
    Q_OBJECT
public:
    // The portal's colour-scheme values.
    enum Scheme { NoPreference = 0, PreferDark = 1, PreferLight = 2 };

    static DesktopAppearance *instance();

    Scheme scheme() const { return m_scheme; }
    // Invalid while the desktop names no accent colour.
    QColor accent() const { return m_accent; }

    // Whether the window draws dark: the portal's preference when it states
    // one, otherwise whether the palette is dark.
    bool dark() const;
    // The colour of `role` in the scheme in use: the palette's own when it
    // matches the scheme, otherwise a built-in light or dark set.
    QColor colour(QPalette::ColorRole role) const;

signals:
    void changed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void onSettingChanged(const QDBusMessage &message);

private:
    DesktopAppearance();
    void readPortal();
    void take(const QString &key, const QVariant &value);

    Scheme m_scheme = NoPreference;
    QColor m_accent;
};

