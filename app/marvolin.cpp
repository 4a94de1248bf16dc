// Marvolin: the program. Takes at most one argument, a picture to open.
#include <unistd.h>

#include <QApplication>
#include <QLoggingCategory>
#include <clocale>
#include <cstdio>

#include "formats.h"
#include "iesettings.h"
#include "main.h"
#include "mapservice.h"
#include "webbrowser.h"

int main(int argc, char** argv) {
  // Chromium refuses to start its sandbox as root; a desktop user is unaffected.
  if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  // The web engine's start-up chatter (Chromium's log, its categories, and
  // its "Sandboxing disabled" note, an info message without a category) is
  // not for the user's terminal; a developer can still ask for it through
  // QT_LOGGING_RULES or QTWEBENGINE_CHROMIUM_FLAGS. The program's own
  // messages go to stderr directly.
  if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webengine*=false\njs=false\ndefault.info=false"));
  if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--log-level=3 --disable-logging");
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);  // QtWebEngine asks for it before the application exists
  QApplication app(argc, argv);  // also takes the user's locale into the C library
  QApplication::setApplicationName(QStringLiteral("Marvolin"));
  QApplication::setOrganizationName(QStringLiteral("Marvolin"));
  QApplication::setDesktopFileName(QStringLiteral("marvolin"));
  IEReadLocaleDecimalSeparator();
  IEReadLocaleShortDateFormat();
  IERegisterDefaultFormats();
  // Numbers are formatted in the C locale and the separator put in afterwards.
  std::setlocale(LC_NUMERIC, "C");

  QStringList arguments = QApplication::arguments().mid(1);
  if (!arguments.isEmpty() && arguments.constFirst() == QLatin1String("--")) arguments.removeFirst();
  else if (!arguments.isEmpty() && arguments.constFirst().startsWith(QLatin1Char('-'))) {
    std::fprintf(stderr, "usage: marvolin [FILE]\n");
    return arguments.constFirst() == QLatin1String("--help") ? 0 : 2;
  }

  const TMapService service = CurrentMapService();
  if (!service.Warnings.isEmpty()) std::fputs(qPrintable(service.Warnings), stderr);

  TForm3 form(MakeWebBrowser);
  Form3 = &form;
  form.SetMapBase(service.Base);
  QString message;
  if (!form.OpenArguments(arguments, &message)) {
    std::fprintf(stderr, "marvolin: %s\n", qPrintable(message));
    return 2;
  }
  form.show();
  return app.exec();
}
