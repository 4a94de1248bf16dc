/*
 * Draws the page that takes the place of a map that could not be loaded: a title with the reason,
 * a world picture with a pin, and the position in words. TOfflineMap::Show fills the labels and
 * hands the place to TWorldPicture. TWorldPicture maps longitude and latitude straight onto a 2:1
 * rectangle and paints the installed world image there, or a grid when it is missing.
 */
#include "offlinemap.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <cmath>

#include "imageio.h"
#include "qtbitmap.h"

#ifndef MARVOLIN_WORLD_MAP
#define MARVOLIN_WORLD_MAP "/usr/share/xplanet/images/earth.jpg"
#endif

QString DegreesMinutesSeconds(double Degrees, char Positive, char Negative) {
  const char side = Degrees < 0 ? Negative : Positive;
  // Whole hundredths of a second first, so 59.999" becomes the next minute
  // instead of 60.00".
  const long long hundredths = std::llround(std::fabs(Degrees) * 360000.0);
  // Example: 12.5 degrees is 4500000 hundredths, which gives 12 degrees, 4500000 / 6000 % 60 = 30
  // minutes and 0 hundredths, so 12° 30' 0.00".
  const long long d = hundredths / 360000, m = hundredths / 6000 % 60, cs = hundredths % 6000;
  // The side letter carries the sign, so -33.5 with 'N' and 'S' gives 33° 30' 0.00" S.
  return QStringLiteral("%1\u00b0 %2' %3.%4\" %5")
      .arg(d)
      .arg(m)
      .arg(cs / 100)
      .arg(cs % 100, 2, 10, QLatin1Char('0'))
      .arg(QLatin1Char(side));
}

// ------------------------------------------------------------ world picture

TWorldPicture::TWorldPicture(QWidget* Parent) : QWidget(Parent) {
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setMinimumSize(180, 90);
}

QString TWorldPicture::EarthPath() { return QStringLiteral(MARVOLIN_WORLD_MAP); }

const QImage& TWorldPicture::Earth() {
  // Read once, through our own JPEG reader, the first time the page shows.
  static const QImage earth = [] {
    TImageIO io;
    try {
      if (io.LoadFromFile(EarthPath().toStdU16String(), -1)) return IEToQImage(*io.IEBitmap());
    } catch (const std::exception&) {
    }
    return QImage();
  }();
  return earth;
}

void TWorldPicture::SetPlace(const TMapPlace& Place) {
  fPlace = Place;
  update();
}

QRectF TWorldPicture::PictureRect() const {
  // The largest centred 2:1 rectangle, in whole pixels. Example: 400 x 300 gives 400 x 200 at
  // 0,50; 400 x 150 gives 300 x 150 at 50,0.
  double w = width(), h = w / 2;
  if (h > height()) {
    h = height();
    w = h * 2;
  }
  return QRectF(std::floor((width() - w) / 2), std::floor((height() - h) / 2), std::floor(w), std::floor(h));
}

bool TWorldPicture::HasPin() const {
  // A value outside the globe (a damaged file) gets no pin rather than one
  // at the edge that would look like a real place.
  return fPlace.HasPosition && fPlace.HasLongitude && std::isfinite(fPlace.Latitude) &&
         std::isfinite(fPlace.Longitude) && std::fabs(fPlace.Latitude) <= 90 && std::fabs(fPlace.Longitude) <= 180;
}

QPointF TWorldPicture::PinPoint() const {
  if (!HasPin()) return QPointF();
  const QRectF r = PictureRect();
  // Longitude -180 to 180 runs left to right and latitude 90 to -90 top to bottom. Example: 0,0
  // lands at the centre, and latitude 45 a quarter of the way down.
  return QPointF(r.left() + (fPlace.Longitude + 180.0) / 360.0 * r.width(),
                 r.top() + (90.0 - fPlace.Latitude) / 180.0 * r.height());
}

void TWorldPicture::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRectF r = PictureRect();
  const QImage& earth = Earth();
  if (!earth.isNull()) {
    const QSize size = r.size().toSize();
    // The scaled copy is remade only when the size changes, so repaints at the same size reuse it.
    if (fScaled.size() != size) fScaled = earth.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    p.drawImage(r.topLeft(), fScaled);
  } else {
    // Without the picture, meridians and parallels every 30 degrees still
    // show where on the globe the position is.
    p.fillRect(r, QColor(16, 40, 72));
    p.setPen(QPen(QColor(90, 120, 160), 1));
    for (int lon = -180; lon <= 180; lon += 30) {
      const double x = r.left() + (lon + 180) / 360.0 * r.width();
      p.drawLine(QPointF(x, r.top()), QPointF(x, r.bottom()));
    }
    for (int lat = -90; lat <= 90; lat += 30) {
      const double y = r.top() + (90 - lat) / 180.0 * r.height();
      p.drawLine(QPointF(r.left(), y), QPointF(r.right(), y));
    }
  }
  if (!HasPin()) return;
  const QPointF pin = PinPoint();
  // A round pin centred on the position: a dark halo and a white ring keep
  // it visible on ocean, ice and desert alike.
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 0, 110));
  // Three discs, largest first, each drawn over the one before: a translucent halo of radius 10, a
  // white ring 2 pixels wide, and a centre of radius 6.
  p.drawEllipse(pin, 10.0, 10.0);
  p.setBrush(Qt::white);
  p.drawEllipse(pin, 8.0, 8.0);
  p.setBrush(QColor::fromRgb(kPinColor));
  p.drawEllipse(pin, 6.0, 6.0);
}

// --------------------------------------------------------------- the page

TOfflineMap::TOfflineMap(QWidget* Parent)
    : QWidget(Parent), fTitle(new QLabel(this)), fPicture(new TWorldPicture(this)), fDetails(new QLabel(this)) {
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(51, 51, 51));
  pal.setColor(QPalette::WindowText, Qt::white);
  setPalette(pal);
  for (QLabel* l : {fTitle, fDetails}) {
    // What the page shows comes partly from files and settings: never markup.
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  }
  QFont bold = fTitle->font();
  bold.setBold(true);
  fTitle->setFont(bold);
  // The closing stretch keeps the title, picture and details together at the top of a tall page.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setSpacing(10);
  layout->addWidget(fTitle);
  layout->addWidget(fPicture);
  layout->addWidget(fDetails);
  layout->addStretch(1);
}

void TOfflineMap::Show(const TMapPlace& Place, const QString& Address, const QString& Reason) {
  fTitle->setText(Reason.isEmpty() ? tr("The map service could not be reached.")
                                   : tr("The map service could not be reached: %1").arg(Reason));
  fPicture->SetPlace(Place);
  QStringList lines;
  if (Place.HasPosition) {
    // With a latitude but no longitude, the position line says so and the decimal line is left
    // out.
    const QString lon = Place.HasLongitude ? DegreesMinutesSeconds(Place.Longitude, 'E', 'W') : tr("no longitude");
    lines << tr("Position: %1, %2").arg(DegreesMinutesSeconds(Place.Latitude, 'N', 'S'), lon);
    if (Place.HasLongitude)
      lines << tr("Decimal: %1, %2")
                   .arg(QString::number(Place.Latitude, 'f', 6), QString::number(Place.Longitude, 'f', 6));
  } else {
    lines << tr("No position to show.");
  }
  lines << tr("Map address: %1").arg(Address);
  // Calling Earth here also starts the one-time read if the picture has not yet been painted.
  if (TWorldPicture::Earth().isNull())
    lines << tr("(The world picture %1 is not installed: package xplanet-images.)").arg(TWorldPicture::EarthPath());
  fDetails->setText(lines.join(QLatin1Char('\n')));
}

QString TOfflineMap::Text() const { return fTitle->text() + QLatin1Char('\n') + fDetails->text(); }
