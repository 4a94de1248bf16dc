// The window's desktop habits and its offline map: the page our pane shows
// when the map service fails, the map service setting, the command-line
// file, drops, the clipboard, and the view's tooltip.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QDropEvent>
#include <QMimeData>
#include <QSettings>
#include <QUrl>
#include <cmath>
#include <filesystem>

#include "apptestutil.h"
#include "mapservice.h"
#include "offlinemap.h"

namespace {

using apptest::Corpus;
using apptest::TDrivenWindow;

const QString kPhoto = QStringLiteral("gps/DSCN0010.jpg");
// gps.tsv's decimal position of that photograph.
constexpr double kLat = 43.4674483333333, kLon = 11.8851266666639;

// The centre of the pixels painted exactly in Color; false when there are none.
bool CentreOf(const QImage& Shot, QRgb Color, QPointF& Centre) {
  const QImage img = Shot.convertToFormat(QImage::Format_RGB32);
  double sx = 0, sy = 0;
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if ((img.pixel(x, y) & 0xFFFFFF) == (Color & 0xFFFFFF)) {
        sx += x + 0.5;
        sy += y + 0.5;
        ++n;
      }
  if (n == 0) return false;
  Centre = QPointF(sx / n, sy / n);
  return true;
}

TEST(OfflineMap, DegreesMinutesSeconds) {
  struct Case {
    double degrees;
    const char* text;
  };
  const Case cases[] = {
      {43.4674483333333, "43\u00b0 28' 2.81\" N"}, {-33.92, "33\u00b0 55' 12.00\" S"},
      {0, "0\u00b0 0' 0.00\" N"},                  {10.9999999, "11\u00b0 0' 0.00\" N"},  // no 60.00"
      {-0.000001, "0\u00b0 0' 0.00\" S"},          {89.99999, "89\u00b0 59' 59.96\" N"},
  };
  for (const Case& c : cases) EXPECT_EQ(DegreesMinutesSeconds(c.degrees, 'N', 'S'), QString::fromUtf8(c.text)) << c.degrees;
}

// The pin lands where the position falls on the equirectangular picture, at
// any size of the pane, and only for a position on the globe.
TEST(OfflineMap, PinOnThePicture) {
  apptest::QtApp();
  struct Case {
    double lat, lon;
    QSize size;
  };
  const Case cases[] = {{kLat, kLon, {441, 590}}, {-33.92, -18.425, {700, 300}}, {64.1, -21.9, {300, 400}},
                        {-45.0, 170.5, {1000, 500}}};
  for (const Case& c : cases) {
    TWorldPicture picture;
    picture.resize(c.size);
    TMapPlace place;
    place.HasPosition = place.HasLongitude = true;
    place.Latitude = c.lat;
    place.Longitude = c.lon;
    picture.SetPlace(place);
    const QRectF r = picture.PictureRect();
    EXPECT_NEAR(r.width(), 2 * r.height(), 1.0);
    EXPECT_TRUE(QRectF(picture.rect()).contains(r));
    const QPointF want(r.left() + (c.lon + 180) / 360 * r.width(), r.top() + (90 - c.lat) / 180 * r.height());
    QPointF pin;
    ASSERT_TRUE(CentreOf(picture.grab().toImage(), TWorldPicture::kPinColor, pin)) << c.lat << "," << c.lon;
    EXPECT_LE(std::hypot(pin.x() - want.x(), pin.y() - want.y()), 2.0) << c.lat << "," << c.lon;
  }
  for (const double lat : {91.0, double(NAN), double(INFINITY)}) {
    TWorldPicture picture;
    picture.resize(400, 200);
    TMapPlace place;
    place.HasPosition = place.HasLongitude = true;
    place.Latitude = lat;
    picture.SetPlace(place);
    QPointF pin;
    EXPECT_FALSE(picture.HasPin());
    EXPECT_FALSE(CentreOf(picture.grab().toImage(), TWorldPicture::kPinColor, pin)) << lat;
  }
  EXPECT_FALSE(TWorldPicture::Earth().isNull()) << TWorldPicture::EarthPath().toStdString()
                                                << " (package xplanet-images) could not be read";
}

// The pane's failure for the address it was last sent to brings our page
// with the loaded photograph's position; a failure for an older address
// changes nothing; the next address takes the page away again.
TEST(OfflineMap, ShownForTheFailedAddressOnly) {
  TDrivenWindow w;
  w.Load(Corpus(kPhoto.toStdString()));
  w.Locate();
  ASSERT_EQ(w.browser->Addresses.size(), 1);
  const QString address = w.browser->Addresses[0];
  emit w.browser->NavigateFailed(QStringLiteral("http://127.0.0.1:9/older"), QStringLiteral("the connection was refused"));
  EXPECT_FALSE(w.browser->OfflineShown());
  emit w.browser->NavigateFailed(address, QStringLiteral("there is no network connection"));
  ASSERT_TRUE(w.browser->OfflineShown());
  const QString text = w.browser->OfflineMap()->Text();
  EXPECT_TRUE(text.contains(QStringLiteral("there is no network connection"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("Decimal: 43.467448, 11.885127"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("Map address: ") + address)) << text.toStdString();
  EXPECT_TRUE(w.browser->OfflineMap()->Picture()->HasPin());

  // A file without a position sends the pane to the base address; when that
  // fails too, the page has no pin and says so.
  w.Load(Corpus("broken/empty.jpg"));
  EXPECT_FALSE(w.browser->OfflineShown()) << "a new address takes the offline page away";
  emit w.browser->NavigateFailed(w.browser->Address(), QStringLiteral("the connection was refused"));
  ASSERT_TRUE(w.browser->OfflineShown());
  EXPECT_FALSE(w.browser->OfflineMap()->Picture()->HasPin());
  EXPECT_TRUE(w.browser->OfflineMap()->Text().contains(QStringLiteral("No position to show.")));
}

TEST(MapService, SettingEnvironmentAndDefault) {
  apptest::QtApp();
  const std::string dir = testutil::MakeTempDir();
  struct Case {
    const char* stored;  // nullptr: no setting
    const char* environment;
    const char* base;
    const char* source;
    bool warns;
  };
  const Case cases[] = {
      {nullptr, "", "https://maps.google.com", "default", false},
      {"https://www.openstreetmap.org/?mlat={lat}&mlon={lon}#map=16/{lat}/{lon}", "",
       "https://www.openstreetmap.org/?mlat={lat}&mlon={lon}#map=16/{lat}/{lon}", "settings", false},
      {"http://maps.example/", "", "http://maps.example", "settings", false},
      {"http://maps.example", "https://other.example", "https://other.example", "MARVOLIN_MAP_BASE", false},
      {"http://maps.example", "file:///etc/passwd", "http://maps.example", "settings", true},
      {"javascript:alert(1)", "", "https://maps.google.com", "default", true},
      {"javascript:alert(1)", "ftp://x", "https://maps.google.com", "default", true},
      {"", "", "https://maps.google.com", "default", false},
  };
  int i = 0;
  for (const Case& c : cases) {
    QSettings settings(QString::fromStdString(dir + "/s" + std::to_string(i++) + ".ini"), QSettings::IniFormat);
    if (c.stored) settings.setValue(QString::fromLatin1(kMapBaseKey), QString::fromLatin1(c.stored));
    const TMapService s = ResolveMapService(settings, QByteArray(c.environment));
    EXPECT_EQ(s.Base, QString::fromLatin1(c.base)) << (c.stored ? c.stored : "-") << " / " << c.environment;
    EXPECT_EQ(s.Source, QString::fromLatin1(c.source)) << (c.stored ? c.stored : "-") << " / " << c.environment;
    EXPECT_EQ(!s.Warnings.isEmpty(), c.warns) << s.Warnings.toStdString();
  }
  std::filesystem::remove_all(dir);
}

// A template base: "Locate on map" fills it in, and without a position the
// pane goes to the service's home page.
TEST(MapService, TemplateInTheWindow) {
  TDrivenWindow w(QStringLiteral("https://www.openstreetmap.org/?mlat={lat}&mlon={lon}#map=16/{lat}/{lon}"));
  w.Load(Corpus(kPhoto.toStdString()));
  w.Locate();
  ASSERT_EQ(w.browser->Addresses.size(), 1);
  EXPECT_EQ(w.browser->Addresses[0], QStringLiteral("https://www.openstreetmap.org/?mlat=43.4674483333333&mlon="
                                                    "11.8851266666639#map=16/43.4674483333333/11.8851266666639"));
  w.Load(Corpus("broken/empty.jpg"));
  EXPECT_EQ(w.browser->Addresses.value(1), QStringLiteral("https://www.openstreetmap.org/"));
}

TEST(Desktop, CopyPositionAndTooltip) {
  TDrivenWindow w;
  EXPECT_FALSE(w.form->actCopyPosition->isEnabled());
  EXPECT_EQ(w.form->actCopyPosition->shortcut(), QKeySequence(QKeySequence::Copy));
  EXPECT_EQ(w.form->actOpen->shortcut(), QKeySequence(QKeySequence::Open));
  const QString photo = Corpus(kPhoto.toStdString());
  w.Load(photo);
  EXPECT_EQ(w.form->ImageView->toolTip(), photo);
  ASSERT_TRUE(w.form->actCopyPosition->isEnabled());
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  w.form->actCopyPosition->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "43.4674483333333, 11.8851266666639");
  EXPECT_TRUE(w.form->lblLatitude->textInteractionFlags() & Qt::TextSelectableByMouse);

  // A file without a position: nothing to copy, the clipboard keeps what it had.
  w.Load(Corpus("broken/empty.jpg"));
  EXPECT_FALSE(w.form->actCopyPosition->isEnabled());
  QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
  w.form->CopyPosition();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
  EXPECT_TRUE(w.form->ImageView->toolTip().endsWith(QStringLiteral("empty.jpg")));

  // Ctrl+O runs "Load Image".
  w.form->OpenImageDialog->SetAnswer([photo] { return std::optional<QString>(photo); });
  w.form->actOpen->trigger();
  EXPECT_TRUE(w.form->actCopyPosition->isEnabled());
}

// "marvolin FILE": the file opens once the event loop runs; a URL from a
// file manager works as well; anything else is refused with a message.
TEST(Desktop, CommandLineFile) {
  const QString photo = Corpus(kPhoto.toStdString());
  struct Case {
    QStringList arguments;
    bool accepted, loads;
  };
  const Case cases[] = {
      {{}, true, false},
      {{photo}, true, true},
      {{QUrl::fromLocalFile(photo).toString()}, true, true},
      {{photo, photo}, false, false},
      {{photo + QStringLiteral(".missing")}, false, false},
      {{Corpus("gps")}, false, false},  // a folder
  };
  for (const Case& c : cases) {
    TDrivenWindow w;
    QString message;
    EXPECT_EQ(w.form->OpenArguments(c.arguments, &message), c.accepted) << c.arguments.join(' ').toStdString();
    EXPECT_EQ(message.isEmpty(), c.accepted) << message.toStdString();
    EXPECT_EQ(w.Labels()[1], QStringLiteral("Latitude:")) << "nothing loads before the window runs";
    QCoreApplication::processEvents();
    EXPECT_EQ(w.form->btnLocateOnMap->isEnabled(), c.loads) << c.arguments.join(' ').toStdString();
    EXPECT_TRUE(w.errors.isEmpty());
  }
}

TEST(Desktop, DropAFile) {
  TDrivenWindow w;
  w.form->show();
  const QString photo = Corpus(kPhoto.toStdString());
  auto drop = [&w](const QList<QUrl>& urls) {
    QMimeData data;
    data.setUrls(urls);
    // As a drag arrives: the window must take the drag on entering to get the drop.
    QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w.form.get(), &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent event(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w.form.get(), &event);
    return event.isAccepted();
  };
  EXPECT_FALSE(drop({QUrl(QStringLiteral("https://example.org/a.jpg"))})) << "only local files";
  EXPECT_FALSE(w.form->btnLocateOnMap->isEnabled());
  EXPECT_TRUE(drop({QUrl::fromLocalFile(Corpus("gps")), QUrl::fromLocalFile(photo)})) << "the first file of a drop";
  EXPECT_TRUE(w.form->btnLocateOnMap->isEnabled());
  EXPECT_EQ(w.form->ImageView->toolTip(), photo);
  EXPECT_TRUE(w.form->acceptDrops());
}

}  // namespace
