#pragma once
// The main window: load a picture, show it with its GPS position, and show
// that position on a web map.
#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <functional>

class QMimeData;
class QDragEnterEvent;
class QDropEvent;

#include "banner.h"
#include "browserpane.h"
#include "imageview.h"
#include "locationtext.h"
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

  // The map service's base address, without a trailing slash, which
  // understands "/?q=<latitude>,<longitude>"; or an address template with
  // {lat} and {lon}.
  QString MapBase() const { return fMapBase; }
  void SetMapBase(const QString& Base);
  // Where the pane goes without a position: the base, or a template's home page.
  QString MapHome() const;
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
  // Ctrl+O: "Load Image"; Ctrl+C: the position as "lat, lon" in decimal
  // degrees to the clipboard. Both also on the window's context menu.
  QAction* actOpen;
  QAction* actCopyPosition;

  // Loads File as "Load Image" does after its dialog: from the command line,
  // a drop, or the dialog.
  void LoadFile(const QString& File);
  // The program's arguments after its name: at most one file, opened once
  // the window shows. False with a message for anything else.
  bool OpenArguments(const QStringList& Arguments, QString* Message);
  // The local file a drop carries, empty when it carries none.
  static QString DroppedFile(const QMimeData* Data);

public slots:
  void btn3Click();
  void btnLocateOnMapClick();
  void CopyPosition();

protected:
  void resizeEvent(QResizeEvent* Event) override;
  void dragEnterEvent(QDragEnterEvent* Event) override;
  void dropEvent(QDropEvent* Event) override;

private:
  // The map pane could not show Address: our own page takes its place.
  void MapFailed(const QString& Address, const QString& Reason);
  void SetLabel(QLabel* Label, const std::string& Text);
  // The three labels and the button for these texts; without a position the
  // browser goes to the map service's base address.
  void ShowLocation(const locator::LocationTexts& Texts);

  QString fMapBase;
  // The address of the position the labels show, worked out with them: a
  // load that raises leaves the labels as they were but has already cleared
  // the record, which would otherwise send the map to 0,0.
  QString fLocateAddress;
  TMapPlace fPlace;  // the position the labels show, for the offline page and the clipboard
  TErrorReport fErrorReport;
};

// The program's one window, set while it runs.
extern TForm3* Form3;
