#pragma once
// The banner at the top left of the window: a picture drawn once in code and
// shown scaled to its box with the aspect ratio kept.
#include <QImage>
#include <QWidget>

// The banner picture itself (the program's name and a map pin on a dark band).
QImage MakeBannerPicture();

class TBanner : public QWidget {
  Q_OBJECT
public:
  explicit TBanner(QWidget* Parent = nullptr);
  const QImage& Picture() const { return fPicture; }
  // Where the picture lands: as large as the box allows, aspect kept, centred.
  QRect PictureRect() const;

protected:
  void paintEvent(QPaintEvent* Event) override;

private:
  QImage fPicture;
};
