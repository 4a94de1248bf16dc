#pragma once
// The image view: a widget that owns one image object and shows its picture.
#include <QColor>
#include <QImage>
#include <QWidget>

#include "iebitmap.h"
#include "imageio.h"

class TImageView : public QWidget, public IIEImageView {
  Q_OBJECT
public:
  explicit TImageView(QWidget* Parent = nullptr);
  ~TImageView() override;

  // The view's image object: the same one for the view's whole life. Loads
  // through it go straight into the view's bitmap and repaint the view.
  TImageIO& IO() { return fIO; }
  TIEBitmap& Bitmap() { return fBitmap; }

  // Zoom so the whole picture shows with its aspect ratio kept; small
  // pictures are enlarged. Nothing while the view holds no picture.
  void Fit();
  double Zoom() const { return fZoom; }  // 1 = one screen pixel per image pixel
  // Where the picture lands in the widget at the current zoom (centred).
  QRectF ImageRect() const;

  QColor Background() const { return fBackground; }
  void SetBackground(const QColor& c);
  int DpiX() const { return fDpiX; }
  int DpiY() const { return fDpiY; }
  // Counts the images pushed to the view, so callers can tell that a load reached it.
  int ImageChanges() const { return fImageChanges; }

  // A load that failed: the picture is dropped (nothing of an earlier image
  // stays on show) and the one-line Reason is drawn in its place until the
  // next picture. An empty Reason takes the line away.
  void ShowFailure(const QString& Reason);
  const QString& FailureText() const { return fFailure; }

  // IIEImageView
  TIEBitmap* ViewBitmap() override { return &fBitmap; }
  void ViewSetDpi(int32_t DpiX, int32_t DpiY) override;
  void ViewSetBackground(TRGB Color) override;
  void ViewImageChanged() override;

protected:
  void paintEvent(QPaintEvent* Event) override;

private:
  const QImage& Frame();

  // Declared before fIO: the image object takes the bitmap's address when built.
  TIEBitmap fBitmap;
  TImageIO fIO;
  QImage fFrame;  // shares the bitmap's rows, or holds a copy with alpha applied
  QImage fScaled;  // the frame smoothed to the current zoom, when reduced
  bool fFrameValid = false;
  double fZoom = 1.0;
  QColor fBackground;
  int fDpiX = 0, fDpiY = 0;
  int fImageChanges = 0;
  QString fFailure;
};
