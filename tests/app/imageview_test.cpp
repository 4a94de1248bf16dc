// The image view, the bridge from library bitmaps to Qt images, and the open
// dialog with its preview.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QPainter>
#include <QScreen>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <filesystem>

#include "apptestutil.h"
#include "banner.h"
#include "ieparams.h"
#include "imageview.h"
#include "openimagedialog.h"
#include "qtbitmap.h"

namespace {

using apptest::Corpus;

// The view and its TImageIO point at each other, and the IO's bitmap is the view's own, so a load
// writes straight into what the view draws and the view is told once.
TEST(ImageView, OneImageObjectLoadingIntoTheViewsDrawableBitmap) {
  apptest::QtApp();
  TImageView view;
  TImageIO* io = &view.IO();
  EXPECT_EQ(io->ImageView(), &view);
  EXPECT_EQ(io->IEBitmap(), &view.Bitmap());
  // The load goes through the view's IO object; the next check confirms that the object's address
  // is unchanged after loading.
  ASSERT_TRUE(view.IO().LoadFromFile(Corpus("gps/DSCN0010.jpg").toStdString()));
  EXPECT_EQ(&view.IO(), io);
  EXPECT_EQ(view.ImageChanges(), 1) << "a load pushes the new picture to the view";
  // ieTBitmap is also the location the format test below sets before IEWrapDrawable shares a
  // bitmap's rows.
  EXPECT_EQ(view.Bitmap().Location(), ieTBitmap);

  // The painter's image shares the loaded rows.
  const QImage wrapped = IEWrapDrawable(view.Bitmap());
  ASSERT_FALSE(wrapped.isNull());
  // Equal pointers show that the QImage reads the bitmap's own rows rather than a copy of them.
  EXPECT_EQ(wrapped.constBits(), view.Bitmap().DrawableBits());
  EXPECT_EQ(wrapped.size(), QSize(640, 480));
}

// The zoom expected in each case is the smaller of view width over picture width and view height
// over picture height. For 640 x 480 that is min(369/640, 289/480) = min(0.577, 0.602), so width
// limits; for 128 x 128 it is min(2.88, 2.26), so height limits.
TEST(ImageView, FitKeepsTheAspectAndEnlargesSmallPictures) {
  apptest::QtApp();
  struct Case {
    const char* file;
    double zoom;  // view 369 x 289
  };
  const Case cases[] = {
      {"gps/DSCN0010.jpg", 369.0 / 640},        // reduced, width limits
      {"gps/gen_gps_motorola.tif", 289.0 / 128},    // 128 x 128 enlarged, height limits
      {"jpeg/BlueSquare.jpg", 369.0 / 360},     // enlarged, width limits
      {"gps/pr_1994_poc2.jpg", 289.0 / 8},      // 8 x 8 enlarged
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TImageView view;
    view.resize(369, 289);
    view.Fit();
    // With no picture loaded, Fit leaves the zoom at 1.0.
    EXPECT_EQ(view.Zoom(), 1.0) << "nothing to fit while empty";
    view.IO().LoadFromFile(Corpus(c.file).toStdString());
    view.Fit();
    EXPECT_NEAR(view.Zoom(), c.zoom, 1e-12);
    const QRectF r = view.ImageRect();
    // The tiny margin lets a rectangle that touches the view's edges pass despite floating-point
    // rounding of the zoomed size.
    EXPECT_TRUE(QRectF(0, 0, 369, 289).adjusted(-1e-9, -1e-9, 1e-9, 1e-9).contains(r));
    // One side must fill the view exactly, which shows the limiting dimension was used and the
    // aspect kept.
    EXPECT_TRUE(std::abs(r.width() - 369) < 1e-9 || std::abs(r.height() - 289) < 1e-9);
  }
}

TEST(ImageView, PaintsThePictureAndAlphaOverTheBackground) {
  apptest::QtApp();
  TImageView view;
  view.resize(369, 289);
  view.SetBackground(QColor(10, 200, 30));
  QImage empty = view.grab().toImage();
  // Before any load, the pixel near the view's centre shows only the background colour.
  EXPECT_EQ(empty.pixelColor(184, 144), QColor(10, 200, 30));

  // Fully transparent pixels show the background; opaque ones their colour.
  // The enlarged picture is smoothed, so a shown pixel mixes its
  // neighbours: inside transparent areas the background is exact, inside
  // opaque ones the red lies within the neighbourhood's range.
  ASSERT_TRUE(view.IO().LoadFromFile(Corpus("tiff/Arbitro.tiff").toStdString()));
  // The checks below need an alpha channel and a zoom above 1, because their reasoning rests on
  // smoothed enlargement.
  ASSERT_TRUE(view.Bitmap().HasAlphaChannel());
  view.Fit();
  ASSERT_GT(view.Zoom(), 1.0);
  const QImage shot = view.grab().toImage();
  TIEBitmap* alpha = view.Bitmap().AlphaChannel();
  int transparent = 0, opaque = 0;
  const QRectF r = view.ImageRect();
  // Every seventh pixel is sampled, staying 2 pixels from each edge so the 3 x 3 neighbourhood
  // read below stays inside the bitmap.
  for (int y = 2; y < view.Bitmap().Height() - 2; y += 7)
    for (int x = 2; x < view.Bitmap().Width() - 2; x += 7) {
      int minAlpha = 255, maxAlpha = 0, minRed = 255, maxRed = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          // The red is read as byte 3*x+2, the last of each blue, green, red triple.
          const int a = alpha->GetScanLine(y + dy)[x + dx], red = view.Bitmap().GetScanLine(y + dy)[3 * (x + dx) + 2];
          minAlpha = std::min(minAlpha, a);
          maxAlpha = std::max(maxAlpha, a);
          minRed = std::min(minRed, red);
          maxRed = std::max(maxRed, red);
        }
      // The centre of bitmap pixel (x, y) maps to the view through ImageRect's origin and the
      // zoom. For example, left 10, zoom 2 and x 4 give 10 + 4.5*2 = 19.
      const QPoint at(int(r.left() + (x + 0.5) * view.Zoom()), int(r.top() + (y + 0.5) * view.Zoom()));
      // Only neighbourhoods that are wholly transparent or wholly opaque are judged, since
      // smoothing blends mixed ones.
      if (maxAlpha == 0) {
        ++transparent;
        EXPECT_EQ(shot.pixelColor(at), QColor(10, 200, 30)) << x << "," << y;
      }
      if (minAlpha == 255) {
        ++opaque;
        // The 2-level margin allows for rounding in the smoothed blend.
        EXPECT_GE(shot.pixelColor(at).red(), minRed - 2) << x << "," << y;
        EXPECT_LE(shot.pixelColor(at).red(), maxRed + 2) << x << "," << y;
      }
    }
  // This check keeps the loop from passing with nothing judged.
  EXPECT_GT(transparent + opaque, 0);
  EXPECT_GT(opaque, 0);
}

// Each drawable pixel format maps to a QImage format that can share the bitmap's rows without
// copying.
TEST(QtBitmap, EveryDrawableFormatBecomesAnImage) {
  struct Case {
    TIEPixelFormat format;
    QImage::Format expected;
  };
  const Case cases[] = {{ie24RGB, QImage::Format_BGR888},
                        {ie32RGB, QImage::Format_RGB32},
                        {ie8g, QImage::Format_Grayscale8},
                        {ie8p, QImage::Format_Indexed8},
                        {ie1g, QImage::Format_Mono}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.format));
    TIEBitmap b;
    b.SetLocation(ieTBitmap);
    // An odd width, 39 bytes per row for ie24RGB, means the wrapped image must take its row length
    // from DrawableStride rather than from width times pixel size.
    ASSERT_TRUE(b.Allocate(13, 5, c.format));  // odd width: rows are padded
    b.Fill(0);
    const QImage img = IEWrapDrawable(b);
    ASSERT_EQ(img.format(), c.expected);
    EXPECT_EQ(img.bytesPerLine(), b.DrawableStride());
    EXPECT_EQ(img.constBits(), b.DrawableBits());
    EXPECT_EQ(IEToQImage(b).size(), QSize(13, 5));
  }
  // Memory bitmaps in other layouts go through the library's RGB conversion.
  TIEBitmap cmyk;
  // CMYK uses four bytes per pixel, so a width of 4 gives the 16 bytes filled in each row below.
  ASSERT_TRUE(cmyk.Allocate(4, 3, ieCMYK));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 16; ++x) cmyk.GetScanLine(y)[x] = uint8_t(17 * x + 40 * y);
  // A memory CMYK bitmap cannot be wrapped, so IEWrapDrawable returns a null image and only
  // IEToQImage gives a picture.
  EXPECT_TRUE(IEWrapDrawable(cmyk).isNull());
  const QImage img = IEToQImage(cmyk);
  ASSERT_EQ(img.size(), QSize(4, 3));
  // The expected colours come from the library converting a copy to ie24RGB, the same conversion
  // IEToQImage is expected to use.
  TIEBitmap rgb;
  rgb.Assign(cmyk);
  rgb.SetPixelFormat(ie24RGB);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) {
      const uint8_t* p = rgb.GetScanLine(y) + 3 * x;  // blue, green, red
      // The stored bytes are in blue, green, red order, so they are reversed to build the QColor.
      EXPECT_EQ(img.pixelColor(x, y), QColor(p[2], p[1], p[0])) << x << "," << y;
    }
}

// The 28 entries of the original dialog, then one for each format added
// since (HEIF, AVIF, WebP).
TEST(OpenImageDialog, FilterOfTwentyEightEntries) {
  apptest::QtApp();
  const auto& entries = TOpenImageDialog::FilterEntries();
  // Thirty-one entries are required.
  ASSERT_EQ(entries.size(), 31u);
  for (const TOpenFilterEntry& e : entries) {
    // Each description ends with its own pattern list.
    const std::string d = e.Description, p = e.Patterns;
    // The +2 counts the parentheses around the patterns, and the size check keeps the compare's
    // start position from wrapping below zero. For example, "*.webp" needs a description longer
    // than 8 characters.
    EXPECT_TRUE(d.size() > p.size() + 2 && d.compare(d.size() - p.size() - 2, std::string::npos, "(" + p + ")") == 0)
        << d;
  }
  EXPECT_STREQ(entries[1].Description, "All Files (*.*)");
  EXPECT_STREQ(entries[27].Patterns, "*.wmv");
  EXPECT_STREQ(entries[28].Patterns, "*.heic;*.heif;*.hif");
  EXPECT_STREQ(entries[29].Patterns, "*.avif;*.avifs");
  EXPECT_STREQ(entries[30].Patterns, "*.webp");
  // Entry 0 must also list the newer formats' patterns.
  for (const char* p : {"*.heic", "*.heif", "*.avif", "*.webp"})
    EXPECT_NE(std::string(entries[0].Patterns).find(p), std::string::npos) << p;

  TOpenImageDialog dlg;
  // Filter joins a description and its patterns for each entry, so 31 entries give 62 parts. Entry
  // 1's description lands at index 2, and entry 2's patterns at index 5.
  const QStringList parts = dlg.Filter().split('|');
  ASSERT_EQ(parts.size(), 62);
  EXPECT_EQ(parts[2], "All Files (*.*)");
  EXPECT_EQ(parts[5], "*.jpg;*.jpeg;*.jpe;*.jif");
  // FilterIndex counts from 1: index 1 is entries[0], which the next dialog selects.
  EXPECT_EQ(dlg.FilterIndex(), 1);

  std::unique_ptr<QFileDialog> fd = dlg.MakeDialog(nullptr);
  EXPECT_TRUE(fd->testOption(QFileDialog::DontUseNativeDialog));
  EXPECT_EQ(fd->nameFilters().size(), 31);
  EXPECT_TRUE(fd->selectedNameFilter().startsWith(entries[0].Description)) << fd->selectedNameFilter().toStdString();
  EXPECT_EQ(fd->fileMode(), QFileDialog::ExistingFile);
  EXPECT_NE(fd->findChild<TImagePreview*>(), nullptr);
  // Qt reads the patterns from the last parentheses, space-separated.
  EXPECT_TRUE(dlg.NameFilters()[2].endsWith("(*.jpg *.jpeg *.jpe *.jif)"));
}

// The answer callback stands in for the user. An empty optional acts as a cancel, so Execute
// returns false and FileName stays empty.
TEST(OpenImageDialog, AnswerDecidesExecute) {
  apptest::QtApp();
  TOpenImageDialog dlg;
  dlg.SetAnswer([] { return std::optional<QString>(); });
  EXPECT_FALSE(dlg.Execute());
  EXPECT_TRUE(dlg.FileName().isEmpty());
  dlg.SetAnswer([] { return std::optional<QString>("/tmp/x.jpg"); });
  EXPECT_TRUE(dlg.Execute());
  EXPECT_EQ(dlg.FileName(), "/tmp/x.jpg");
}

// Lets the preview's decode on its worker thread arrive; false when it never does.
bool WaitForPreview(TImagePreview& Preview) {
  // The decode's result arrives through the event loop, so events are processed between short
  // sleeps until it lands or 60 s pass.
  QDeadlineTimer deadline(60'000);
  while (Preview.Decoding() && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  // The result depends on Decoding, not the timer, so a decode that ends right at the deadline
  // still counts.
  return !Preview.Decoding();
}

TEST(OpenImageDialog, PreviewShowsPictureSizeFormatAndPosition) {
  apptest::QtApp();
  struct Case {
    const char* file;
    QStringList infoHas;
    bool gps;
    bool picture;
  };
  const Case cases[] = {
      {"gps/DSCN0010.jpg", {"640 x 480", "JPEG"}, true, true},          // from the EXIF thumbnail
      {"gps/gen_gps_motorola.tif", {"128 x 128", "TIFF"}, true, true},  // no thumbnail: decoded
      {"jpeg/BlueSquare.jpg", {"360 x 216"}, false, true},
      {"broken/empty.jpg", {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TImagePreview preview;
    preview.ShowFile(Corpus(c.file));
    ASSERT_TRUE(WaitForPreview(preview));
    for (const QString& s : c.infoHas) EXPECT_TRUE(preview.Info().contains(s)) << preview.Info().toStdString();
    // "GPS: " must appear only for the files with a position, and never for the unreadable empty
    // file.
    EXPECT_EQ(preview.Info().contains("GPS: "), c.gps) << preview.Info().toStdString();
    EXPECT_EQ(!preview.Thumbnail().isNull(), c.picture);
  }
  TImagePreview preview;
  preview.ShowFile(Corpus("gps/DSCN0010.jpg"));
  // An empty path must clear both the info and the thumbnail.
  preview.ShowFile(QString());
  EXPECT_TRUE(preview.Info().isEmpty());
  EXPECT_TRUE(preview.Thumbnail().isNull());
}

// A photograph over 4 megapixels without a thumbnail of its own: decoded
// off the GUI thread (nothing is shown until the event loop delivers it) at
// 1/8 of its size; a newer file's preview is never replaced by an older
// decode, and a preview may go away while its decode runs.
TEST(OpenImageDialog, LargePhotoPreviewIsDecodedReducedOffTheGuiThread) {
  apptest::QtApp();
  const std::string dir = testutil::MakeTempDir();
  const QString big = QString::fromStdString(dir + "/big.jpg");
  // 2400 x 1800 is 4.32 megapixels, over the 4-megapixel line; at 1/8 it becomes 300 x 225.
  QImage picture(2400, 1800, QImage::Format_RGB32);
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) picture.setPixel(x, y, qRgb(x % 256, y % 256, (x + y) % 256));
  ASSERT_TRUE(picture.save(big, "JPG", 85));
  {
    TImagePreview preview;
    preview.ShowFile(big);
    EXPECT_TRUE(preview.Info().contains("2400 x 1800")) << preview.Info().toStdString();
    // ShowFile returns with the size already in the info but the thumbnail still pending.
    EXPECT_TRUE(preview.Decoding());
    EXPECT_TRUE(preview.Thumbnail().isNull()) << "the decode is not waited for";
    ASSERT_TRUE(WaitForPreview(preview));
    EXPECT_EQ(preview.Thumbnail().size(), QSize(300, 225)) << "decoded at 1/8";

    // A decode of the big file starts and is at once superseded. The sleep between event passes
    // gives the stale result time to arrive and be ignored.
    preview.ShowFile(big);
    preview.ShowFile(Corpus("gps/DSCN0010.jpg"));  // its EXIF thumbnail shows at once
    const QImage exifThumbnail = preview.Thumbnail();
    ASSERT_FALSE(exifThumbnail.isNull());
    EXPECT_FALSE(preview.Decoding());
    QCoreApplication::processEvents();
    QThread::msleep(300);
    QCoreApplication::processEvents();
    EXPECT_EQ(preview.Thumbnail(), exifThumbnail) << "the older decode did not replace the newer preview";
  }
  {
    TImagePreview preview;
    preview.ShowFile(big);
  }  // gone while decoding
  // Waiting for the pool lets the orphaned decode finish before its file is deleted.
  QThreadPool::globalInstance()->waitForDone();
  std::filesystem::remove_all(dir);
}

TEST(OpenImageDialog, TypedPathShowsInThePreviewAndTheDialogIsReadable) {
  apptest::QtApp();
  TOpenImageDialog dlg;
  std::unique_ptr<QFileDialog> fd = dlg.MakeDialog(nullptr);
  // 1000 x 620, or nine tenths of a smaller screen.
  const QSize screen = QGuiApplication::primaryScreen()->availableSize();
  // boundedTo takes the smaller value in each dimension. A 1280 x 720 screen gives 1152 x 648, so
  // the dialog is 1000 x 620; an 800 x 600 screen gives 720 x 540.
  EXPECT_EQ(fd->size(), QSize(1000, 620).boundedTo(screen * 9 / 10)) << screen.width() << "x" << screen.height();
  EXPECT_EQ(fd->viewMode(), QFileDialog::Detail);
  auto* edit = fd->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(edit, nullptr);
  auto* preview = fd->findChild<TImagePreview*>();
  ASSERT_NE(preview, nullptr);
  fd->setDirectory(Corpus("gps"));
  edit->setText(QStringLiteral("DSCN0010.jpg"));
  // setText does not emit textEdited, so the signal is sent by hand, as typing would send it.
  emit edit->textEdited(edit->text());  // as typing does
  QDeadlineTimer deadline(10'000);
  while (preview->Info().isEmpty() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_TRUE(preview->Info().contains("640 x 480")) << preview->Info().toStdString();
  EXPECT_FALSE(preview->Thumbnail().isNull());
}

TEST(Banner, PictureKeepsItsAspectInTheBox) {
  apptest::QtApp();
  TBanner banner;
  banner.resize(369, 113);
  const QRect r = banner.PictureRect();
  const double aspect = double(banner.Picture().width()) / banner.Picture().height();
  // One side of the picture fills the box, and the ratio is allowed 0.02 of slack for whole-pixel
  // rounding.
  EXPECT_TRUE(r.width() == 369 || r.height() == 113);
  EXPECT_NEAR(double(r.width()) / r.height(), aspect, 0.02);
  EXPECT_TRUE(QRect(0, 0, 369, 113).contains(r));
}

}  // namespace
