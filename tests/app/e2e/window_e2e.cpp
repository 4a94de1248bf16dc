// End to end, with the real browser pane: the window loads a corpus photo
// with a position, "Locate on map" is pressed, and a loopback web server must
// receive the request for exactly the photo's two numbers. Needs a display
// (run under xvfb-run) and QtWebEngine.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QThread>
#include <clocale>

#include "ieformats.h"
#include "iesettings.h"
#include "loopback_http.h"
#include "main.h"
#include "testutil.h"
#include "webbrowser.h"

namespace {

// How long the browser may take to send its request before the test fails.
constexpr int kRequestDeadlineMs = 45'000;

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
