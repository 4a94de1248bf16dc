// The main window driven as a user would: "Load Image" with the dialog's
// answer injected, "Locate on map", and what labels, button and browser show.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <cmath>
#include <filesystem>

#include "apptestutil.h"
#include "iesettings.h"
#include "metadata/exifbuilder.h"

namespace {

using apptest::Corpus;
using apptest::TDrivenWindow;

const QStringList kNotAvailable = {"Attitude: Not available", "Latitude: Not available", "Longitude: Not available"};
const QStringList kStart = {"Attitude:", "Latitude:", "Longitude:"};
const QString kBase = QStringLiteral("http://127.0.0.1:9");

// Splits base + "/?q=<lat>,<lon>" into the two numbers; fails when anything
// else is in the address.
bool ParseMapAddress(const QString& Address, double& Lat, double& Lon) {
  static const QRegularExpression re(QStringLiteral("^(.*)/\\?q=(-?[0-9]+(?:\\.[0-9]+)?(?:e[-+][0-9]+)?),"
                                                    "(-?[0-9]+(?:\\.[0-9]+)?(?:e[-+][0-9]+)?)$"));
  const auto m = re.match(Address);
  if (!m.hasMatch() || m.captured(1) != kBase) return false;
  Lat = m.captured(2).toDouble();
  Lon = m.captured(3).toDouble();
  return true;
}

double Cell(const testutil::TsvTable& t, const std::vector<std::string>& row, const char* column) {
  const std::string& s = row[size_t(t.Column(column))];
  return s.empty() ? 0.0 : std::stod(s);
}

// Signed degrees from the stored rationals; "S" and "W" in either case make a value negative.
double Degrees(const testutil::TsvTable& t, const std::vector<std::string>& row, const char* prefix) {
  const std::string p(prefix);
  const double v = Cell(t, row, (p + "_d").c_str()) + Cell(t, row, (p + "_m").c_str()) / 60 +
                   Cell(t, row, (p + "_s").c_str()) / 3600;
  const std::string& ref = row[size_t(t.Column(p + "_ref"))];
  return (ref == "S" || ref == "s" || ref == "W" || ref == "w") ? -v : v;
}

TEST(MainWindow, StartState) {
  TDrivenWindow w;
  TForm3& f = *w.form;
  EXPECT_EQ(f.windowTitle(), "Marvolin (Beta V.01)");
  EXPECT_EQ(f.size(), QSize(832, 606));
  EXPECT_EQ(f.palette().color(QPalette::Window), QColor(51, 51, 51));
  EXPECT_EQ(f.font().pixelSize(), 11);
  EXPECT_EQ(f.font().family(), TForm3::kFontFamily);

  struct Box {
    QWidget* widget;
    QRect geometry;
    bool enabled;
    QString caption;
  };
  const Box boxes[] = {
      {f.ImageView, {8, 144, 369, 289}, true, {}},
      {f.btn1, {8, 482, 105, 25}, false, "Remove GPS Info"},
      {f.btnLocateOnMap, {199, 450, 105, 25}, false, "Locate on map"},
      {f.wb, {383, 8, 441, 590}, true, {}},
      {f.btn3, {8, 451, 89, 25}, true, "Load Image"},
      {f.btn4, {103, 450, 90, 25}, false, "Save Image"},
      {f.img1, {8, 8, 369, 113}, true, {}},
  };
  for (const Box& b : boxes) {
    SCOPED_TRACE(b.widget->objectName().toStdString());
    EXPECT_EQ(b.widget->geometry(), b.geometry);
    EXPECT_EQ(b.widget->isEnabled(), b.enabled);
    if (auto* button = qobject_cast<QPushButton*>(b.widget)) {
      EXPECT_EQ(button->text(), b.caption);
    }
  }

  // Labels size themselves to their text; their top-left corner is fixed.
  struct Label {
    QLabel* label;
    QPoint topLeft;
    int pixelSize;
  };
  const Label labels[] = {{f.lblAttitude, {23, 522}, 16}, {f.lblLatitude, {23, 547}, 16},
                          {f.lblLongitude, {23, 572}, 16}, {f.lbl1, {95, 125}, 11}};
  for (const Label& l : labels) {
    SCOPED_TRACE(l.label->objectName().toStdString());
    EXPECT_EQ(l.label->pos(), l.topLeft);
    EXPECT_EQ(l.label->font().pixelSize(), l.pixelSize);
    EXPECT_TRUE(l.label->font().bold());
    EXPECT_EQ(l.label->palette().color(QPalette::WindowText), QColor(Qt::white));
    EXPECT_GE(l.label->width(), l.label->fontMetrics().horizontalAdvance(l.label->text()));
  }
  EXPECT_EQ(w.Labels(), kStart);
  EXPECT_EQ(f.lbl1->text(), kBase);
  EXPECT_TRUE(w.browser->Addresses.isEmpty()) << "the browser starts with no page";
  EXPECT_TRUE(f.ImageView->Bitmap().IsEmpty());

  // Tab order among the controls that take focus.
  const QList<QWidget*> expected = {f.ImageView, f.btn1, f.btnLocateOnMap, f.wb, f.btn3, f.btn4};
  QList<QWidget*> chain;
  for (QWidget* x = f.ImageView; chain.size() < expected.size(); x = x->nextInFocusChain()) {
    if (expected.contains(x)) chain << x;
    if (x->nextInFocusChain() == f.ImageView) break;
  }
  EXPECT_EQ(chain, expected);
}

TEST(MainWindow, CancellingTheDialogChangesNothing) {
  TDrivenWindow w;
  w.Load(std::nullopt);
  EXPECT_EQ(w.Labels(), kStart);
  EXPECT_FALSE(w.form->btnLocateOnMap->isEnabled());
  EXPECT_TRUE(w.browser->Addresses.isEmpty());

  w.Load(Corpus("gps/DSCN0010.jpg"));
  const QStringList loaded = w.Labels();
  const int changes = w.form->ImageView->ImageChanges();
  w.Load(std::nullopt);
  EXPECT_EQ(w.Labels(), loaded);
  EXPECT_TRUE(w.form->btnLocateOnMap->isEnabled());
  EXPECT_EQ(w.form->ImageView->ImageChanges(), changes);
  EXPECT_TRUE(w.browser->Addresses.isEmpty());
  EXPECT_TRUE(w.errors.isEmpty());
}

// Every corpus photograph with a position: the labels show the stored values,
// the browser stays untouched, and "Locate on map" sends it to the two numbers.
TEST(MainWindow, CorpusPhotosWithPosition) {
  const testutil::TsvTable t = testutil::ReadTsv(testutil::CorpusDir() + "/gps.tsv");
  ASSERT_GE(t.Column("has_gps"), 0);
  int checked = 0;
  for (const auto& row : t.rows) {
    const std::string& file = row[size_t(t.Column("file"))];
    if (row[size_t(t.Column("has_gps"))] != "1" || file.rfind("gps/", 0) != 0) continue;
    bool fraction = false;  // a zero denominator is written as the fraction itself
    for (const auto& cell : row) fraction |= cell.find('/') != std::string::npos && &cell != &row[0];
    SCOPED_TRACE(file);
    TDrivenWindow w;
    w.Load(Corpus(file));
    ASSERT_TRUE(w.errors.isEmpty()) << w.errors.join("; ").toStdString();
    const QStringList labels = w.Labels();
    EXPECT_TRUE(labels[1].startsWith("Latitude: ") && labels[1].size() > 10) << labels[1].toStdString();
    EXPECT_TRUE(labels[2].startsWith("Longitude: "));
    EXPECT_TRUE(w.form->btnLocateOnMap->isEnabled());
    EXPECT_TRUE(w.browser->Addresses.isEmpty()) << "a load with a position does not touch the browser";
    ASSERT_TRUE(labels[0].startsWith("Attitude: "));
    if (!fraction) {
      EXPECT_NEAR(labels[0].mid(10).toDouble(), Cell(t, row, "alt"), 1e-9) << "raw altitude, no sign from the reference";
    }

    w.Locate();
    ASSERT_EQ(w.browser->Addresses.size(), 1);
    double lat = 0, lon = 0;
    ASSERT_TRUE(ParseMapAddress(w.browser->Addresses[0], lat, lon)) << w.browser->Addresses[0].toStdString();
    if (!fraction) {
      EXPECT_NEAR(lat, Degrees(t, row, "lat"), 1e-9);
      EXPECT_NEAR(lon, Degrees(t, row, "lon"), 1e-9);
    }
    ++checked;
  }
  EXPECT_GE(checked, 15);
}

TEST(MainWindow, EdgeCasesOfThePosition) {
  struct Case {
    const char* file;
    QStringList labels;
    const char* query;  // after the base address
  };
  const Case cases[] = {
      // Latitude 0 with "N" is a position.
      {"gps/gen_gps_null_island.jpg", {"Attitude: 0", "Latitude: 0\u00b0 0' 0\" N", "Longitude: 0\u00b0 0' 0\" E"},
       "/?q=0,0"},
      // The altitude as stored: no minus sign for "below sea level".
      {"gps/FurnaceCreekInn.jpg",
       {"Attitude: 14.28", "Latitude: 36\u00b0 26' 54\" N", "Longitude: 116\u00b0 51' 18\" W"},
       "/?q=36.4483333333333,-116.855"},
      // A position without longitude: nothing after the label, button still on.
      {"gps/gen_gps_no_longitude.jpg", {"Attitude: 46", {}, "Longitude: "}, nullptr},
      // Lower-case references: south and west on the labels and on the map.
      {"gps/gen_gps_lowercase_ref.jpg",
       {{}, "Latitude: 33\u00b0 55' 12.34\" S", "Longitude: 18\u00b0 25' 30.12\" W"},
       "/?q=-33.9200944444444,-18.4250333333333"},
      // Decimal degrees in one rational: the fraction goes on into minutes and seconds.
      {"gps/gen_gps_one_rational.jpg",
       {{}, "Latitude: 22\u00b0 54' 24.48\" S", "Longitude: 43\u00b0 10' 22.44\" W"}, "/?q=-22.9068,-43.1729"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TDrivenWindow w;
    w.Load(Corpus(c.file));
    const QStringList labels = w.Labels();
    for (int i = 0; i < 3; ++i)
      if (!c.labels[i].isEmpty()) {
        EXPECT_EQ(labels[i], c.labels[i]);
      }
    EXPECT_TRUE(w.form->btnLocateOnMap->isEnabled());
    w.Locate();
    ASSERT_EQ(w.browser->Addresses.size(), 1);
    if (c.query) {
      EXPECT_EQ(w.browser->Addresses[0], kBase + QString::fromUtf8(c.query));
    }
  }
}

TEST(MainWindow, PhotosWithoutPositionShowNotAvailableAndTheBaseAddress) {
  // The last one has a latitude reference, but its latitude lies past the end of the block.
  for (const char* file :
       {"gps/empty_gps_ifd.jpg", "jpeg/BlueSquare.jpg", "tiff/copyleft.tiff", "broken/jpeg_gps_count_huge.jpg"}) {
    SCOPED_TRACE(file);
    TDrivenWindow w;
    w.Load(Corpus(file));
    EXPECT_EQ(w.Labels(), kNotAvailable);
    EXPECT_FALSE(w.form->btnLocateOnMap->isEnabled());
    EXPECT_EQ(w.browser->Addresses, QStringList{kBase});
    EXPECT_FALSE(w.form->ImageView->Bitmap().IsEmpty()) << "the picture is shown all the same";
  }
}

TEST(MainWindow, OnlyLocateOnMapMovesTheMap) {
  TDrivenWindow w;
  w.Load(Corpus("gps/DSCN0010.jpg"));
  w.Locate();
  w.Load(Corpus("gps/DSCN0025.jpg"));
  ASSERT_EQ(w.browser->Addresses.size(), 1) << "a second photo with a position leaves the map where it was";
  w.Locate();
  ASSERT_EQ(w.browser->Addresses.size(), 2);
  EXPECT_NE(w.browser->Addresses[0], w.browser->Addresses[1]);
  // A photo without a position always goes back to the base address, and again.
  w.Load(Corpus("jpeg/BlueSquare.jpg"));
  w.Load(Corpus("jpeg/BlueSquare.jpg"));
  EXPECT_EQ(w.browser->Addresses.mid(2), (QStringList{kBase, kBase}));
  EXPECT_FALSE(w.form->btnLocateOnMap->isEnabled());
}

// Labels use the locale's decimal separator. The map address always uses a
// full stop: with a comma, "48,8584,-2,5" could not be split into two numbers
// (the command-line locator makes the same choice).
TEST(MainWindow, CommaLocaleChangesLabelsNotTheMapAddress) {
  struct SeparatorGuard {
    std::string saved = IEGlobalSettings().DecimalSeparator;
    ~SeparatorGuard() { IEGlobalSettings().DecimalSeparator = saved; }
  } guard;
  IEGlobalSettings().DecimalSeparator = ",";
  TDrivenWindow w;
  w.Load(Corpus("gps/FurnaceCreekInn.jpg"));
  EXPECT_EQ(w.Labels()[0], "Attitude: 14,28");
  w.Locate();
  EXPECT_EQ(w.browser->Addresses, QStringList{kBase + "/?q=36.4483333333333,-116.855"});
}

// The labels show what a file stored as it is: references that look like
// markup keep their brackets and are never rendered (a rendered "<B>" takes no
// room, so the label would be narrower than its text).
TEST(MainWindow, LabelsShowTextFromTheFileAsPlainText) {
  testutil::ExifBuilder e(true);
  e.gps = {e.b.Text(1, std::string("<b>\0", 4)), e.b.Rationals(2, {{1, 1}, {0, 1}, {0, 1}}),
           e.b.Text(3, std::string("<img src=x>\0", 12)), e.b.Rationals(4, {{2, 1}, {0, 1}, {0, 1}})};
  const std::vector<uint8_t> payload = e.App1();
  QFile source(Corpus("jpeg/gen_baseline_420.jpg"));
  ASSERT_TRUE(source.open(QIODevice::ReadOnly));
  const QByteArray plain = source.readAll();
  QByteArray jpeg = plain.left(2);  // SOI, then the APP1 segment with the EXIF block
  const int length = int(payload.size()) + 2;
  jpeg.append(char(0xFF)).append(char(0xE1)).append(char(length >> 8)).append(char(length & 0xFF));
  jpeg.append(reinterpret_cast<const char*>(payload.data()), qsizetype(payload.size()));
  jpeg.append(plain.mid(2));
  const std::string dir = testutil::MakeTempDir();
  QFile out(QString::fromStdString(dir + "/markup.jpg"));
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(jpeg);
  out.close();

  TDrivenWindow w;
  w.Load(out.fileName());
  ASSERT_TRUE(w.errors.isEmpty()) << w.errors.join("; ").toStdString();
  EXPECT_EQ(w.Labels()[1], QString::fromUtf8("Latitude: 1\u00b0 0' 0\" <B>"));
  EXPECT_EQ(w.Labels()[2], QString::fromUtf8("Longitude: 2\u00b0 0' 0\" <IMG SRC=X>"));
  for (QLabel* l : {w.form->lblAttitude, w.form->lblLatitude, w.form->lblLongitude}) {
    SCOPED_TRACE(l->objectName().toStdString());
    EXPECT_GE(l->width(), l->fontMetrics().horizontalAdvance(l->text()));
  }
  std::filesystem::remove_all(dir);
}

// A load that fails never shows the previous photograph or its position as
// this file's: an unknown extension (which leaves the record as it was) and
// a reader's failure both end in the state without a position, with the
// view showing no picture but the reason drawn in it.
TEST(MainWindow, AFailedLoadShowsNoPositionAndWhy) {
  const std::string dir = testutil::MakeTempDir();
  const QString unknown = QString::fromStdString(dir + "/photo.xyz");
  ASSERT_TRUE(QFile::copy(Corpus("gps/DSCN0042.jpg"), unknown));
  const QString png = QString::fromStdString(dir + "/picture.png");
  ASSERT_TRUE(QFile::copy(Corpus("broken/png_huge.png"), png));
  struct Case {
    QString path;
    QString reason;
  } cases[] = {
      {unknown, "Could not read photo.xyz: no image format is known by the extension \".xyz\""},
      {png, "Could not read picture.png: PNG: an image of 100000 x 100000 pixels is more than the file's 69 bytes "
            "can hold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    TDrivenWindow w;
    w.Load(Corpus("gps/DSCN0010.jpg"));
    ASSERT_TRUE(w.form->btnLocateOnMap->isEnabled());
    ASSERT_TRUE(w.form->ImageView->FailureText().isEmpty());
    w.Load(c.path);
    EXPECT_TRUE(w.errors.isEmpty()) << "no dialog of our own";
    EXPECT_EQ(w.Labels(), kNotAvailable);
    EXPECT_FALSE(w.form->btnLocateOnMap->isEnabled());
    EXPECT_EQ(w.browser->Addresses, QStringList{kBase});
    EXPECT_TRUE(w.form->ImageView->Bitmap().IsEmpty()) << "the previous picture is gone";
    EXPECT_EQ(w.form->ImageView->FailureText(), c.reason);
    // The next good photograph takes the reason away.
    w.Load(Corpus("gps/DSCN0010.jpg"));
    EXPECT_TRUE(w.form->ImageView->FailureText().isEmpty());
    EXPECT_FALSE(w.form->ImageView->Bitmap().IsEmpty());
    EXPECT_TRUE(w.form->btnLocateOnMap->isEnabled());
  }
  std::filesystem::remove_all(dir);
}

// The wait cursor shows while a load runs and is gone after it, also after
// a load that raised.
TEST(MainWindow, BusyCursorDuringALoad) {
  TDrivenWindow w;
  int busy = 0, progress = 0;
  w.form->ImageView->IO().OnProgress = [&](TImageIO*, int32_t) {
    ++progress;
    const QCursor* c = QApplication::overrideCursor();
    if (c && c->shape() == Qt::WaitCursor) ++busy;
  };
  w.Load(Corpus("gps/DSCN0010.jpg"));
  EXPECT_GT(progress, 0);
  EXPECT_EQ(busy, progress);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  w.Load(QStringLiteral("/nonexistent/missing.jpg"));
  EXPECT_EQ(w.errors.size(), 1);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(MainWindow, ResizingGrowsOnlyTheBrowser) {
  TDrivenWindow w;
  TForm3& f = *w.form;
  f.show();
  QList<QPair<QWidget*, QRect>> fixed;
  for (QWidget* c : f.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (c != f.wb) fixed << qMakePair(c, c->geometry());
  f.resize(1100, 780);
  QCoreApplication::processEvents();
  EXPECT_EQ(f.wb->geometry(), QRect(383, 8, 1100 - 383 - 8, 780 - 16));
  for (const auto& [c, g] : fixed) EXPECT_EQ(c->geometry(), g) << c->objectName().toStdString();
  // Smaller than every control needs: the window stops at its minimum,
  // where the left column is whole and the browser keeps a usable strip.
  f.resize(500, 400);
  QCoreApplication::processEvents();
  EXPECT_EQ(f.size(), f.minimumSize());
  EXPECT_EQ(f.wb->geometry(), QRect(383, 8, TForm3::kMinBrowserWidth, TForm3::kClientHeight - 16));
  for (const auto& [c, g] : fixed) EXPECT_TRUE(f.rect().contains(c->geometry())) << c->objectName().toStdString();
}

// Files that cannot be read: either the error report (and nothing else
// changes) or the state without a position; never a crash, and the map
// address never carries more than the two numbers.
TEST(MainWindow, BadInput) {
  const std::string dir = testutil::MakeTempDir();
  auto write = [&](const std::string& name, const QByteArray& bytes) {
    QFile f(QString::fromStdString(dir + "/" + name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return f.fileName();
  };
  QFile png(Corpus("png/gen_rgb8_trns.png"));
  ASSERT_TRUE(png.open(QIODevice::ReadOnly));

  enum Outcome { kErrorReport, kNotAvailable_ };
  struct Case {
    QString path;
    Outcome outcome;
  };
  const Case cases[] = {
      {QString::fromStdString(dir + "/missing.jpg"), kErrorReport},
      {write("empty.jpg", {}), kNotAvailable_},
      {write("png-inside.jpg", png.readAll()), kNotAvailable_},
      {write("garbage.tif", QByteArray(300, '\x7f')), kNotAvailable_},
      {Corpus("broken/truncated_jpeg.jpg"), kNotAvailable_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    TDrivenWindow w;
    w.Load(Corpus("gps/DSCN0010.jpg"));
    const QStringList before = w.Labels();
    w.Load(c.path);
    if (c.outcome == kErrorReport) {
      ASSERT_EQ(w.errors.size(), 1);
      EXPECT_TRUE(w.errors[0].contains("Cannot open file")) << w.errors[0].toStdString();
      EXPECT_EQ(w.Labels(), before);
      EXPECT_TRUE(w.form->btnLocateOnMap->isEnabled());
      EXPECT_TRUE(w.browser->Addresses.isEmpty());
      // The map still goes to the position the labels show.
      w.Locate();
      double lat = 0, lon = 0;
      ASSERT_TRUE(ParseMapAddress(w.browser->Addresses.value(0), lat, lon)) << w.browser->Addresses.value(0).toStdString();
      EXPECT_NEAR(lat, 43.4674483333333, 1e-9);
      EXPECT_NEAR(lon, 11.8851266666639, 1e-9);
    } else {
      EXPECT_TRUE(w.errors.isEmpty()) << w.errors.join("; ").toStdString();
      EXPECT_EQ(w.Labels(), kNotAvailable);
      EXPECT_FALSE(w.form->btnLocateOnMap->isEnabled());
      EXPECT_EQ(w.browser->Addresses, QStringList{kBase});
    }
  }

  // Spaces, quotes and non-ASCII letters in the name reach the file system
  // intact and never the map address.
  const QString odd = QString::fromStdString(dir) + QString::fromUtf8("/a b \"q\" 'é' Straße & ?x=1#.jpg");
  ASSERT_TRUE(QFile::copy(Corpus("gps/DSCN0025.jpg"), odd));
  TDrivenWindow w;
  w.Load(odd);
  EXPECT_TRUE(w.errors.isEmpty()) << w.errors.join("; ").toStdString();
  EXPECT_TRUE(w.form->btnLocateOnMap->isEnabled());
  w.Locate();
  double lat = 0, lon = 0;
  EXPECT_TRUE(ParseMapAddress(w.browser->Addresses.value(0), lat, lon)) << w.browser->Addresses.value(0).toStdString();
  std::filesystem::remove_all(dir);
}

}  // namespace
