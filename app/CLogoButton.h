// The logo button of the large tool bar: the picture "logo_small.bmp" in
// place of a command icon, as large as the picture. A missing picture
// leaves an empty button. GUI thread.
#pragma once

#include <QImage>
#include <QToolButton>

class CLogoButton : public QToolButton
{
    Q_OBJECT
public:
    // Reads the picture from `picturePath`, relative to the current directory.
    explicit CLogoButton(QWidget* parent, const QString& picturePath = QStringLiteral("logo_small.bmp"));

    const QImage& Picture() const { return m_picture; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_picture;
};
