// Marvolin: the program. Takes no command-line argument and reads no
// configuration file.
#include <unistd.h>

#include <QApplication>
#include <clocale>

#include "ieformats.h"
#include "iesettings.h"
#include "main.h"
#include "webbrowser.h"

int main(int argc, char** argv) {
  // Chromium refuses to start its sandbox as root; a desktop user is unaffected.
  if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);  // QtWebEngine asks for it before the application exists
  QApplication app(argc, argv);  // also takes the user's locale into the C library
  QApplication::setApplicationName(QStringLiteral("Marvolin"));
  IEReadLocaleDecimalSeparator();
  IEReadLocaleShortDateFormat();
  IERegisterDefaultFormats();
  // Numbers are formatted in the C locale and the separator put in afterwards.
  std::setlocale(LC_NUMERIC, "C");

  TForm3 form(MakeWebBrowser);
  Form3 = &form;
  form.show();
  return app.exec();
}
