// End to end, with the real browser pane: the window loads a corpus photo
// with a position, "Locate on map" is pressed, and a loopback web server must
// receive the request for exactly the photo's two numbers. Needs a display
// (run under xvfb-run) and QtWebEngine.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QThread>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cmath>
#include <filesystem>
#include <map>
#include <vector>

#include "formats.h"
#include "iesettings.h"
#include "imageio.h"
#include "loopback_http.h"
#include "main.h"
#include "testutil.h"
#include "webbrowser.h"

namespace {

// How long the browser may take to send its request before the test fails.
constexpr int kRequestDeadlineMs = 45'000;

struct TGpsRow {
  double lat = 0, lon = 0;
};

TGpsRow GpsOf(const std::string& photo) {
  const testutil::TsvTable t = testutil::ReadTsv(testutil::CorpusDir() + "/gps.tsv");
  for (const auto& row : t.rows)
    if (row[size_t(t.Column("file"))] == photo)
      return {std::stod(row[size_t(t.Column("lat_decimal"))]), std::stod(row[size_t(t.Column("lon_decimal"))])};
  ADD_FAILURE() << photo << " is not in gps.tsv";
  return {};
}

// Waits, keeping the window's events flowing, until Done or the deadline.
template <typename F>
bool WaitFor(F Done, int Ms = kRequestDeadlineMs) {
  QDeadlineTimer deadline(Ms);
  while (!Done() && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QThread::msleep(20);
  }
  return Done();
}

// The centre of the pixels painted exactly in Color inside Area; false when there are none.
bool CentreOf(const QImage& Shot, QRgb Color, const QRect& Area, QPointF& Centre, int& Count) {
  double sx = 0, sy = 0;
  Count = 0;
  const QImage img = Shot.convertToFormat(QImage::Format_RGB32);
  const QRect r = Area.intersected(img.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if ((img.pixel(x, y) & 0xFFFFFF) == (Color & 0xFFFFFF)) {
        sx += x + 0.5;
        sy += y + 0.5;
        ++Count;
      }
  if (Count == 0) return false;
  Centre = QPointF(sx / Count, sy / Count);
  return true;
}

// A port on which nothing listens: bound once by the system's choice, then closed.
int ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  if (fd >= 0) close(fd);
  return port;
}

// Without a map service (nothing listens at the address, or it answers with
// an error), "Locate on map" shows our own page: the pin where the position
// falls on the world picture, and the coordinates.
TEST(WindowEndToEnd, OfflineMapPinsThePosition) {
  const std::string photo = "gps/DSCN0010.jpg";
  const TGpsRow want = GpsOf(photo);
  LoopbackHttpServer errorServer({503, "text/html", "<!doctype html><title>down</title><p>down</p>", true, 4096});
  struct Case {
    QString base;
    const char* what;
  };
  const Case cases[] = {{QStringLiteral("http://127.0.0.1:%1").arg(ClosedPort()), "nothing listening"},
                        {QString::fromStdString(errorServer.BaseAddress()), "HTTP 503"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TForm3 form(MakeWebBrowser);
    Form3 = &form;
    form.SetMapBase(c.base);
    form.show();
    form.LoadFile(QString::fromStdString(testutil::CorpusDir() + "/" + photo));
    ASSERT_TRUE(form.btnLocateOnMap->isEnabled());
    form.btnLocateOnMap->click();
    ASSERT_TRUE(WaitFor([&] { return form.wb->OfflineShown(); })) << "the offline page did not show";
    QCoreApplication::processEvents();
    const QImage shot = form.grab().toImage();
    TWorldPicture* picture = form.wb->OfflineMap()->Picture();
    const QRectF pictureRect = picture->PictureRect().translated(picture->mapTo(&form, QPoint(0, 0)));
    ASSERT_GT(pictureRect.width(), 100);
    const QPointF expected(pictureRect.left() + (want.lon + 180) / 360 * pictureRect.width(),
                           pictureRect.top() + (90 - want.lat) / 180 * pictureRect.height());
    QPointF pin;
    int count = 0;
    ASSERT_TRUE(CentreOf(shot, TWorldPicture::kPinColor, pictureRect.toAlignedRect(), pin, count))
        << "no pin on the picture";
    EXPECT_GT(count, 50) << "the pin is a filled disc";
    EXPECT_LE(std::hypot(pin.x() - expected.x(), pin.y() - expected.y()), 2.0)
        << "pin at " << pin.x() << "," << pin.y() << ", position at " << expected.x() << "," << expected.y();
    const QString text = form.wb->OfflineMap()->Text();
    EXPECT_TRUE(text.contains(&c == cases ? QStringLiteral("the connection was refused") : QStringLiteral("HTTP status 503")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("43\u00b0 28' 2.81\" N, 11\u00b0 53' 6.46\" E"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Decimal: 43.467448, 11.885127"))) << text.toStdString();
    EXPECT_TRUE(text.contains(c.base + QStringLiteral("/?q=43."))) << text.toStdString();
    QString name = QStringLiteral(MARVOLIN_E2E_SCREENSHOT);
    name.replace(QStringLiteral(".png"), QStringLiteral("-offline-%1.png").arg(&c - cases));
    EXPECT_TRUE(shot.save(name)) << name.toStdString();
    std::printf("screenshot: %s\n", qPrintable(name));
    Form3 = nullptr;
  }
}

TEST(WindowEndToEnd, LocateOnMapRequestsThePhotosPosition) {
  const std::string photo = "gps/DSCN0010.jpg";
  const testutil::TsvTable t = testutil::ReadTsv(testutil::CorpusDir() + "/gps.tsv");
  double wantLat = 0, wantLon = 0;
  bool found = false;
  for (const auto& row : t.rows)
    if (row[size_t(t.Column("file"))] == photo) {
      wantLat = std::stod(row[size_t(t.Column("lat_decimal"))]);
      wantLon = std::stod(row[size_t(t.Column("lon_decimal"))]);
      found = true;
    }
  ASSERT_TRUE(found) << photo << " is not in gps.tsv";

  LoopbackHttpServer server({200, "text/html", "<!doctype html><title>map</title><p>map</p>", true, 4096});
  TForm3 form(MakeWebBrowser);
  Form3 = &form;
  form.SetMapBase(QString::fromStdString(server.BaseAddress()));
  QStringList errors;
  form.SetErrorReport([&](QWidget*, const QString& m) { errors << m; });
  form.show();
  QCoreApplication::processEvents();

  const QString path = QString::fromStdString(testutil::CorpusDir() + "/" + photo);
  form.OpenImageDialog->SetAnswer([path] { return std::optional<QString>(path); });
  form.btn3->click();
  ASSERT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
  ASSERT_TRUE(form.btnLocateOnMap->isEnabled());
  QCoreApplication::processEvents();
  const QString shot = QStringLiteral(MARVOLIN_E2E_SCREENSHOT);
  EXPECT_TRUE(form.grab().save(shot)) << shot.toStdString();
  std::printf("screenshot: %s\n", qPrintable(shot));

  form.btnLocateOnMap->click();
  static const QRegularExpression re(QStringLiteral("^GET /\\?q=(-?[0-9.]+),(-?[0-9.]+) HTTP/1\\.[01]$"));
  QRegularExpressionMatch match;
  QDeadlineTimer deadline(kRequestDeadlineMs);
  while (!match.hasMatch() && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    for (const std::string& line : server.RequestLines()) {
      match = re.match(QString::fromStdString(line));
      if (match.hasMatch()) break;
    }
    if (!match.hasMatch()) QThread::msleep(20);
  }
  ASSERT_TRUE(match.hasMatch()) << "no map request reached the server within " << kRequestDeadlineMs / 1000
                                << " s; request lines seen: " << server.RequestLines().size();
  EXPECT_NEAR(match.captured(1).toDouble(), wantLat, 1e-9);
  EXPECT_NEAR(match.captured(2).toDouble(), wantLon, 1e-9);

  // Then a file the library cannot read: nothing of the photograph stays on
  // show, the labels and the button go to the state without a position, the
  // browser to the map service's base address, and the view says why.
  const QString png = QString::fromStdString(testutil::CorpusDir() + "/broken/png_huge.png");
  form.OpenImageDialog->SetAnswer([png] { return std::optional<QString>(png); });
  const size_t requestsBefore = server.RequestLines().size();
  form.btn3->click();
  EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
  EXPECT_FALSE(form.btnLocateOnMap->isEnabled());
  EXPECT_EQ(form.lblLatitude->text(), QStringLiteral("Latitude: Not available"));
  EXPECT_TRUE(form.ImageView->Bitmap().IsEmpty());
  EXPECT_EQ(form.ImageView->FailureText(),
            QStringLiteral("Could not read png_huge.png: PNG: an image of 100000 x 100000 pixels is more than the "
                           "file's 69 bytes can hold"));
  bool baseRequested = false;
  QDeadlineTimer baseDeadline(kRequestDeadlineMs);
  while (!baseRequested && !baseDeadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const std::vector<std::string> lines = server.RequestLines();
    for (size_t i = requestsBefore; i < lines.size(); ++i)
      if (lines[i].rfind("GET / HTTP/1.", 0) == 0) baseRequested = true;
    if (!baseRequested) QThread::msleep(20);
  }
  EXPECT_TRUE(baseRequested) << "the browser did not go to the base address";
  QString failedShot = shot;
  failedShot.replace(QStringLiteral(".png"), QStringLiteral("-failed.png"));
  EXPECT_TRUE(form.grab().save(failedShot)) << failedShot.toStdString();
  std::printf("screenshot: %s\n", qPrintable(failedShot));
  Form3 = nullptr;
}

// Records when a widget was last painted.
class TPaintClock : public QObject {
public:
  using Clock = std::chrono::steady_clock;
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Event->type() == QEvent::Paint) painted[Watched] = Clock::now();
    return false;
  }
  std::map<QObject*, Clock::time_point> painted;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The window's whole path for a 24-megapixel photograph, with timestamps:
// from the dialog's answer to the labels and the picture painted on the
// screen, beside the pipeline's LoadFromFile of the same file in the same
// run. Printed, not asserted: timing belongs to the benchmarks; the test
// checks that the path completes and shows the picture.
TEST(WindowEndToEnd, PathFromDialogToPaintedLabels) {
  const std::string dir = testutil::MakeTempDir();
  const QString photo = QString::fromStdString(dir + "/photo-24mp.jpg");
  {
    QImage big(6000, 4000, QImage::Format_RGB888);
    for (int y = 0; y < big.height(); ++y) {
      uchar* row = big.scanLine(y);
      for (int x = 0; x < big.width(); ++x) {
        row[3 * x] = uchar(x * 255 / 6000);
        row[3 * x + 1] = uchar(y * 255 / 4000);
        row[3 * x + 2] = uchar((x ^ y) & 0xFF);
      }
    }
    ASSERT_TRUE(big.save(photo, "JPG", 90));
  }
  LoopbackHttpServer server({200, "text/html", "<!doctype html><title>map</title>", true, 4096});
  TForm3 form(MakeWebBrowser);
  Form3 = &form;
  form.SetMapBase(QString::fromStdString(server.BaseAddress()));
  form.show();
  QCoreApplication::processEvents();

  TPaintClock clock;
  form.lblLatitude->installEventFilter(&clock);
  form.ImageView->installEventFilter(&clock);
  TPaintClock::Clock::time_point accepted;
  form.OpenImageDialog->SetAnswer([&] {
    accepted = TPaintClock::Clock::now();
    return std::optional<QString>(photo);
  });
  std::vector<double> window, pipeline;
  for (int i = 0; i < 5; ++i) {
    // The labels as before a load, so that the load's texts are painted anew.
    form.lblLatitude->setText(QStringLiteral("Latitude:"));
    QCoreApplication::processEvents();
    clock.painted.clear();
    form.btn3->click();
    ASSERT_TRUE(WaitFor([&] { return clock.painted.count(form.lblLatitude) && clock.painted.count(form.ImageView); },
                        10'000))
        << "labels and picture were not painted";
    const auto done = std::max(clock.painted[form.lblLatitude], clock.painted[form.ImageView]);
    window.push_back(std::chrono::duration<double, std::milli>(done - accepted).count());
    ASSERT_EQ(form.ImageView->Bitmap().Width(), 6000);

    TImageIO io;
    const auto t0 = TPaintClock::Clock::now();
    ASSERT_TRUE(io.LoadFromFile(photo.toStdU16String(), -1));
    pipeline.push_back(std::chrono::duration<double, std::milli>(TPaintClock::Clock::now() - t0).count());
  }
  std::printf("window path, dialog accepted to labels and picture painted: %.1f ms (median of 5); "
              "LoadFromFile: %.1f ms; ratio %.3f\n",
              Median(window), Median(pipeline), Median(window) / Median(pipeline));
  EXPECT_EQ(form.lblLatitude->text(), QStringLiteral("Latitude: Not available"));
  Form3 = nullptr;
  std::filesystem::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  IEReadLocaleDecimalSeparator();
  IERegisterDefaultFormats();
  std::setlocale(LC_NUMERIC, "C");
  return RUN_ALL_TESTS();
}
