/*
 * Draws the banner picture once into an image and shows it in a widget that scales it to fit.
 * MakeBannerPicture paints a gradient band with rounded corners, a faint grid, a pin and two lines
 * of text. The widget keeps that image for its whole life, and each repaint only maps it into
 * PictureRect.
 */
#include "banner.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

QImage MakeBannerPicture() {
  // Drawn at twice the box size so it stays crisp on high-density screens.
  QImage img(738, 226, QImage::Format_ARGB32_Premultiplied);
  // The fill leaves the area outside the rounded rectangle transparent, so the window's own colour
  // shows at the corners.
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);

  QLinearGradient band(0, 0, 0, img.height());
  band.setColorAt(0, QColor(38, 70, 96));
  band.setColorAt(1, QColor(24, 40, 56));
  p.setPen(Qt::NoPen);
  p.setBrush(band);
  p.drawRoundedRect(img.rect(), 18, 18);

  // Faint meridians and parallels.
  p.setPen(QPen(QColor(255, 255, 255, 28), 2));
  for (int x = 60; x < img.width(); x += 90) p.drawLine(x, 0, x, img.height());
  for (int y = 40; y < img.height(); y += 60) p.drawLine(0, y, img.width(), y);

  // A map pin.
  const QPointF tip(110, 190);
  QPainterPath pin;
  pin.moveTo(tip);
  pin.cubicTo(70, 130, 62, 110, 62, 88);
  // The arc goes from the left side over the top to the right side of a 96-pixel circle centred at
  // 110,88, the same centre as the white dot drawn below.
  pin.arcTo(QRectF(62, 40, 96, 96), 180, -180);
  pin.cubicTo(158, 110, 150, 130, tip.x(), tip.y());
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(224, 72, 56));
  p.drawPath(pin);
  p.setBrush(QColor(255, 255, 255));
  p.drawEllipse(QPointF(110, 88), 18, 18);

  QFont title("Liberation Sans");
  title.setPixelSize(76);
  title.setBold(true);
  p.setFont(title);
  p.setPen(Qt::white);
  p.drawText(QRect(190, 40, 540, 100), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Marvolin"));
  QFont sub("Liberation Sans");
  sub.setPixelSize(28);
  p.setFont(sub);
  p.setPen(QColor(200, 220, 235));
  p.drawText(QRect(194, 136, 540, 50), Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral("where was this photograph taken?"));
  return img;
}

TBanner::TBanner(QWidget* Parent) : QWidget(Parent), fPicture(MakeBannerPicture()) {}

QRect TBanner::PictureRect() const {
  // Example: a 369 x 113 box gets the 738 x 226 image at 369 x 113 and 0,0; a 369 x 200 box keeps
  // 369 x 113, moved (200 - 113) / 2 = 43 pixels down.
  QSize s = fPicture.size().scaled(size(), Qt::KeepAspectRatio);
  return QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s);
}

void TBanner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(PictureRect(), fPicture);
}
