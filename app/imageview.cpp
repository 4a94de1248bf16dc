#include "imageview.h"

#include <QPainter>
#include <QPaintEvent>
#include <algorithm>

#include "qtbitmap.h"

TImageView::TImageView(QWidget* Parent) : QWidget(Parent), fIO(this) {
  // Readers write straight into rows the painter can wrap.
  fBitmap.SetLocation(ieTBitmap);
  fBackground = palette().color(QPalette::Button);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

TImageView::~TImageView() = default;

void TImageView::SetBackground(const QColor& c) {
  fBackground = c;
  update();
}

void TImageView::ViewSetDpi(int32_t DpiX, int32_t DpiY) {
  fDpiX = DpiX;
  fDpiY = DpiY;
}

void TImageView::ViewSetBackground(TRGB Color) { SetBackground(QColor(Color.r, Color.g, Color.b)); }

void TImageView::ShowFailure(const QString& Reason) {
  fFailure = Reason;
  if (!Reason.isEmpty()) {
    fBitmap.FreeImage();
    ViewImageChanged();
  }
  update();
}

void TImageView::ViewImageChanged() {
  fFrameValid = false;
  fFrame = QImage();
  fScaled = QImage();
  ++fImageChanges;
  update();
}

const QImage& TImageView::Frame() {
  if (!fFrameValid) {
    fFrame = fBitmap.IsEmpty() ? QImage() : IEApplyAlpha(IEWrapDrawable(fBitmap), fBitmap);
    fFrameValid = true;
  }
  return fFrame;
}

void TImageView::Fit() {
  const int iw = fBitmap.Width(), ih = fBitmap.Height();
  if (fBitmap.IsEmpty() || iw <= 0 || ih <= 0) return;
  const int vw = std::max(1, width()), vh = std::max(1, height());
  fZoom = std::min(double(vw) / iw, double(vh) / ih);
  update();
}

QRectF TImageView::ImageRect() const {
  const double w = fBitmap.Width() * fZoom, h = fBitmap.Height() * fZoom;
  return QRectF((width() - w) / 2.0, (height() - h) / 2.0, w, h);
}

void TImageView::paintEvent(QPaintEvent* Event) {
  QPainter p(this);
  p.fillRect(Event->rect(), fBackground);
  if (!fFailure.isEmpty()) {
    // One line, cut with an ellipsis where the view is too narrow for it.
    const QRect box = rect().adjusted(6, 0, -6, 0);
    p.setPen(palette().color(QPalette::ButtonText));
    p.drawText(box, Qt::AlignCenter | Qt::TextSingleLine,
               p.fontMetrics().elidedText(fFailure, Qt::ElideMiddle, box.width()));
    return;
  }
  const QImage& img = Frame();
  if (img.isNull()) return;
  const QRectF r = ImageRect();
  if (fZoom >= 1.0) {
    // Enlarged pictures are smoothed too: square blocks of pixels are not
    // what the photograph looked like.
    p.setRenderHint(QPainter::SmoothPixmapTransform, fZoom > 1.0);
    p.drawImage(r, img);
    return;
  }
  // A reduced photograph is smoothed once per zoom, not on every repaint.
  const QSize target(std::max(1, int(r.width() + 0.5)), std::max(1, int(r.height() + 0.5)));
  if (fScaled.size() != target) {
    // Smoothing a whole photograph down costs far more than the load itself:
    // pick every n-th pixel down to twice the target first, then smooth.
    const QImage& source = (img.width() > 4 * target.width() && img.height() > 4 * target.height())
                               ? img.scaled(target * 2, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                               : img;
    fScaled = source.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  p.drawImage(r.topLeft(), fScaled);
}
