#pragma once
// The map pane's own page, shown when the map service cannot be reached (no
// network, a name that does not resolve, an HTTP error): the position pinned
// on a world picture in equirectangular projection, the coordinates, and the
// address that failed. Everything it needs is on this machine.
#include <QImage>
#include <QLabel>
#include <QString>
#include <QWidget>

struct TMapPlace {
  bool HasPosition = false;  // a latitude at least
  bool HasLongitude = false;
  double Latitude = 0, Longitude = 0;
};

// Degrees as 43° 28' 2.81" N: two decimals of seconds, the letter from the sign.
QString DegreesMinutesSeconds(double Degrees, char Positive, char Negative);

// The world picture with the pin.
class TWorldPicture : public QWidget {
  Q_OBJECT
public:
  // The pin's fill; nothing else on the page is drawn in it.
  static constexpr QRgb kPinColor = qRgb(220, 20, 60);

  explicit TWorldPicture(QWidget* Parent = nullptr);
  void SetPlace(const TMapPlace& Place);
  // Where the picture lands: the widget's width, half as high (the
  // projection's proportions), centred; smaller when the height is short.
  QRectF PictureRect() const;
  // Whether there is a pin: a latitude and a longitude on the globe.
  bool HasPin() const;
  // Where the position falls on the picture, in widget coordinates.
  QPointF PinPoint() const;
  // The picture of the Earth, or a null image when it is not installed
  // (the page then draws a grid of meridians and parallels instead).
  static const QImage& Earth();
  static QString EarthPath();

  int heightForWidth(int Width) const override { return Width / 2; }
  bool hasHeightForWidth() const override { return true; }
  QSize sizeHint() const override { return {360, 180}; }

protected:
  void paintEvent(QPaintEvent* Event) override;

private:
  TMapPlace fPlace;
  QImage fScaled;  // the Earth at the current size
};

class TOfflineMap : public QWidget {
  Q_OBJECT
public:
  explicit TOfflineMap(QWidget* Parent = nullptr);
  // Address: what the pane was sent to; Reason: why it could not be shown.
  void Show(const TMapPlace& Place, const QString& Address, const QString& Reason);
  TWorldPicture* Picture() const { return fPicture; }
  QString Text() const;  // everything the page says, for tests and the clipboard

private:
  QLabel* fTitle;
  TWorldPicture* fPicture;
  QLabel* fDetails;
};
