#pragma once
// What the window's tests share: one Qt application on the offscreen
// platform, a browser pane that records where it was sent, and a window
// driven without modal dialogs or message boxes.
#include <QApplication>
#include <QStringList>
#include <clocale>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "browserpane.h"
#include "main.h"
#include "testutil.h"

namespace apptest {

inline QApplication& QtApp() {
  static QApplication* app = [] {
    // The tests never need a display; a developer's DISPLAY must not be used either.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "marvolin_tests";
    static char* argv[] = {name, nullptr};
    auto* a = new QApplication(argc, argv);
    std::setlocale(LC_NUMERIC, "C");  // as the program does after Qt took the user's locale
    return a;
  }();
  return *app;
}

class TRecordingBrowser : public TBrowserPane {
public:
  using TBrowserPane::TBrowserPane;
  void Load(const QString& Address) override { Addresses << Address; }
  QStringList Addresses;
};

inline QString Corpus(const std::string& Relative) {
  return QString::fromStdString(testutil::CorpusDir() + "/" + Relative);
}

// A window with a recording browser, an injectable dialog answer and errors collected.
struct TDrivenWindow {
  TRecordingBrowser* browser = nullptr;
  std::unique_ptr<TForm3> form;
  QStringList errors;

  explicit TDrivenWindow(const QString& MapBase = QStringLiteral("http://127.0.0.1:9")) {
    QtApp();
    form = std::make_unique<TForm3>([this](QWidget* Parent) {
      browser = new TRecordingBrowser(Parent);
      return browser;
    });
    form->SetMapBase(MapBase);
    form->SetErrorReport([this](QWidget*, const QString& Message) { errors << Message; });
  }

  // "Load Image" with the dialog answering Path (nullopt: the user cancels).
  void Load(std::optional<QString> Path) {
    form->OpenImageDialog->SetAnswer([Path] { return Path; });
    form->btn3->click();
  }
  void Locate() { form->btnLocateOnMap->click(); }

  QStringList Labels() const {
    return {form->lblAttitude->text(), form->lblLatitude->text(), form->lblLongitude->text()};
  }
};

}  // namespace apptest

// Readable failure messages for Qt strings.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
