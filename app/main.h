#pragma once
// The main window: load a picture, show it with its GPS position, and show
// that position on a web map.
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <functional>

#include "banner.h"
#include "browserpane.h"
#include "imageview.h"
#include "locatortext.h"
#include "openimagedialog.h"

class TForm3 : public QWidget {
  Q_OBJECT
public:
  // Makes the browser pane (the program passes the QtWebEngine one).
  using TBrowserFactory = std::function<TBrowserPane*(QWidget* Parent)>;
  // Shows the message of an error a load raised.
  using TErrorReport = std::function<void(QWidget* Window, const QString& Message)>;

  // The window's font family. Its bold 16-pixel "Latitude:" and "Longitude:"
  // measure 74 x 19 and 87 x 19 pixels, the designed label sizes, so the
  // layout keeps its proportions (package fonts-dejavu-extra).
  static constexpr const char* kFontFamily = "DejaVu Sans Condensed";
  static constexpr int kClientWidth = 832, kClientHeight = 606;
  static constexpr int kMinBrowserWidth = 200;

  explicit TForm3(const TBrowserFactory& MakeBrowser, QWidget* Parent = nullptr);
  ~TForm3() override;

  // The map service's base address, without a trailing slash; it must
  // understand "/?q=<latitude>,<longitude>".
  QString MapBase() const { return fMapBase; }
  void SetMapBase(const QString& Base);
  void SetErrorReport(TErrorReport Report) { fErrorReport = std::move(Report); }

  // The controls, in creation (and tab) order.
  TImageView* ImageView;
  QPushButton* btn1;
  QPushButton* btnLocateOnMap;
  TBrowserPane* wb;
  QPushButton* btn3;
  QPushButton* btn4;
  QLabel* lblAttitude;
  QLabel* lblLatitude;
  QLabel* lblLongitude;
  TBanner* img1;
  QLabel* lbl1;
  TOpenImageDialog* OpenImageDialog;

public slots:
  void btn3Click();
  void btnLocateOnMapClick();

protected:
  void resizeEvent(QResizeEvent* Event) override;

private:
  void SetLabel(QLabel* Label, const std::string& Text);
  // The three labels and the button for these texts; without a position the
  // browser goes to the map service's base address.
  void ShowLocation(const locator::LocationTexts& Texts);

  QString fMapBase;
  // The address of the position the labels show, worked out with them: a
  // load that raises leaves the labels as they were but has already cleared
  // the record, which would otherwise send the map to 0,0.
  QString fLocateAddress;
  TErrorReport fErrorReport;
};

// The program's one window, set while it runs.
extern TForm3* Form3;
