/*
 * Builds the main window from fixed-geometry controls and takes a picture through loading, labels
 * and map. LoadFile reads a file through the image view's own image object. It turns the GPS
 * parameters into label texts, a TMapPlace and a map address, and ShowLocation then updates the
 * labels, the locate button and the copy action. The browser pane goes to the position only when
 * the locate button is pressed; a failure it reports brings up the offline page, but only for the
 * address it was last sent to.
 */
#include "main.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeData>
#include <QResizeEvent>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <exception>

#include "ieparams.h"
#include "iesettings.h"
#include "locationtext.h"

TForm3* Form3 = nullptr;

namespace {

QFont WindowFont(int PixelSize, bool Bold) {
  QFont f(QString::fromLatin1(TForm3::kFontFamily));
  f.setPixelSize(PixelSize);
  f.setBold(Bold);
  return f;
}

// Labels: white bold text straight on the window's dark grey. Always plain
// text: they show what a file stored (a GPS reference can hold "<b>" or an
// image tag), which must never be taken as markup.
QLabel* MakeLabel(QWidget* Parent, const char* Name, int Left, int Top, int Width, int Height, int PixelSize,
                  const QString& Text) {
  auto* l = new QLabel(Parent);
  l->setTextFormat(Qt::PlainText);
  l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  l->setText(Text);
  l->setObjectName(QString::fromLatin1(Name));
  l->setGeometry(Left, Top, Width, Height);
  l->setFont(WindowFont(PixelSize, true));
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, Qt::white);
  l->setPalette(pal);
  l->setAutoFillBackground(false);
  // The Width and Height passed in are replaced here by the text's own size; only Left and Top
  // stay.
  l->adjustSize();  // labels size themselves to their text
  return l;
}

QPushButton* MakeButton(QWidget* Parent, const char* Name, int Left, int Top, int Width, int Height,
                        const QString& Caption, bool Enabled) {
  auto* b = new QPushButton(Caption, Parent);
  b->setObjectName(QString::fromLatin1(Name));
  b->setGeometry(Left, Top, Width, Height);
  b->setEnabled(Enabled);
  return b;
}

void DefaultErrorReport(QWidget* Window, const QString& Message) {
  QMessageBox::critical(Window, QStringLiteral("Marvolin"), Message);
}

}  // namespace

TForm3::TForm3(const TBrowserFactory& MakeBrowser, QWidget* Parent)
    : QWidget(Parent),
      fMapBase(QString::fromLatin1(locator::kDefaultMapBase)),
      fErrorReport(DefaultErrorReport) {
  setObjectName(QStringLiteral("Form3"));
  setWindowTitle(QStringLiteral("Marvolin (Beta V.01)"));
  setFont(WindowFont(11, false));
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(51, 51, 51));
  setPalette(pal);
  setAutoFillBackground(true);
  resize(kClientWidth, kClientHeight);
  // Every control stays in view: the left column whole and the browser pane
  // at least a usable strip.
  setMinimumSize(383 + 8 + kMinBrowserWidth, kClientHeight);

  ImageView = new TImageView(this);
  ImageView->setObjectName(QStringLiteral("ImageView"));
  ImageView->setGeometry(8, 144, 369, 289);
  ImageView->setToolTip(tr("Load Image shows the picture here"));

  btn1 = MakeButton(this, "btn1", 8, 482, 105, 25, QStringLiteral("Remove GPS Info"), false);
  btnLocateOnMap = MakeButton(this, "btnLocateOnMap", 199, 450, 105, 25, QStringLiteral("Locate on map"), false);

  wb = MakeBrowser(this);
  wb->setObjectName(QStringLiteral("wb"));
  wb->setGeometry(383, 8, 441, 590);
  // The tab order below runs through the pane, and a widget that takes no focus cannot be tabbed
  // to, so such a pane is given strong focus.
  if (wb->focusPolicy() == Qt::NoFocus) wb->setFocusPolicy(Qt::StrongFocus);

  btn3 = MakeButton(this, "btn3", 8, 451, 89, 25, QStringLiteral("Load Image"), true);
  btn4 = MakeButton(this, "btn4", 103, 450, 90, 25, QStringLiteral("Save Image"), false);

  const locator::LocationTexts start = locator::StartLabels();
  lblAttitude = MakeLabel(this, "lblAttitude", 23, 522, 74, 19, 16, QString::fromStdString(start.altitude));
  lblLatitude = MakeLabel(this, "lblLatitude", 23, 547, 74, 19, 16, QString::fromStdString(start.latitude));
  lblLongitude = MakeLabel(this, "lblLongitude", 23, 572, 87, 19, 16, QString::fromStdString(start.longitude));

  img1 = new TBanner(this);
  img1->setObjectName(QStringLiteral("img1"));
  img1->setGeometry(8, 8, 369, 113);

  lbl1 = MakeLabel(this, "lbl1", 95, 125, 160, 13, 11, fMapBase);

  OpenImageDialog = new TOpenImageDialog(this);
  OpenImageDialog->setObjectName(QStringLiteral("OpenImageDialog"));

  QWidget::setTabOrder(ImageView, btn1);
  QWidget::setTabOrder(btn1, btnLocateOnMap);
  QWidget::setTabOrder(btnLocateOnMap, wb);
  QWidget::setTabOrder(wb, btn3);
  QWidget::setTabOrder(btn3, btn4);

  connect(btn3, &QPushButton::clicked, this, &TForm3::btn3Click);
  connect(btnLocateOnMap, &QPushButton::clicked, this, &TForm3::btnLocateOnMapClick);
  connect(wb, &TBrowserPane::NavigateFailed, this, &TForm3::MapFailed);

  actOpen = new QAction(tr("Load Image..."), this);
  actOpen->setObjectName(QStringLiteral("actOpen"));
  actOpen->setShortcut(QKeySequence::Open);
  connect(actOpen, &QAction::triggered, this, &TForm3::btn3Click);
  actCopyPosition = new QAction(tr("Copy position"), this);
  actCopyPosition->setObjectName(QStringLiteral("actCopyPosition"));
  actCopyPosition->setShortcut(QKeySequence::Copy);
  actCopyPosition->setEnabled(false);
  connect(actCopyPosition, &QAction::triggered, this, &TForm3::CopyPosition);
  addAction(actOpen);
  addAction(actCopyPosition);
  setContextMenuPolicy(Qt::ActionsContextMenu);
  setAcceptDrops(true);
}

TForm3::~TForm3() {
  // The global is cleared only when it points at this window, so it does not dangle after
  // destruction.
  if (Form3 == this) Form3 = nullptr;
}

// Only the label changes at once; an fLocateAddress already worked out keeps the old base until
// the next load.
void TForm3::SetMapBase(const QString& Base) {
  fMapBase = Base;
  lbl1->setText(Base);
  lbl1->adjustSize();
}

void TForm3::SetLabel(QLabel* Label, const std::string& Text) {
  Label->setText(QString::fromStdString(Text));
  Label->adjustSize();
}

namespace {

// The wait cursor while a load runs, taken back on every way out.
class TBusyCursor {
public:
  // Restore may run early, and the destructor then does nothing, so the cursor is taken back
  // exactly once.
  TBusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TBusyCursor() { Restore(); }
  void Restore() {
    if (fOn) QApplication::restoreOverrideCursor();
    fOn = false;
  }

private:
  bool fOn = true;
};

}  // namespace

void TForm3::btn3Click() {
  if (!OpenImageDialog->Execute()) return;
  LoadFile(OpenImageDialog->FileName());
}

void TForm3::LoadFile(const QString& file) {
  TImageIO& io = ImageView->IO();
  bool loaded = false;
  // The name stays on the view as its tooltip, whatever the load gives.
  ImageView->setToolTip(QDir::toNativeSeparators(file));
  {
    TBusyCursor busy;
    try {
      loaded = io.LoadFromFile(file.toStdU16String(), -1);
    } catch (const std::exception& e) {
      // Restored before the report so that a modal error box does not show under the wait cursor.
      // On this path fPlace and fLocateAddress keep their previous values.
      busy.Restore();
      fErrorReport(this, QString::fromUtf8(e.what()));
      return;
    }
  }
  if (!loaded) {
    // Nothing of the previous picture or its position may pass for this
    // file's: an unknown extension leaves the record as it was.
    const TIEReadError& error = io.LastError();
    // The reader's own message is used when it gives one; otherwise a general reason is used.
    const QString reason = error.Failed() ? QString::fromStdString(error.Message)
                                          : QStringLiteral("the file could not be read as an image");
    // Example: an unreadable a.jpg shows "Could not read a.jpg: " and the reason, with just the
    // file name; the full path stays in the tooltip.
    ImageView->ShowFailure(QStringLiteral("Could not read %1: %2").arg(QFileInfo(file).fileName(), reason));
    fPlace = TMapPlace();
    fLocateAddress.clear();
    // Labels for an empty parameter set replace those of the earlier picture; when they carry no
    // position, ShowLocation also sends the pane to the map home page.
    ShowLocation(locator::LabelsFor(TIOParamsVals(), IEGlobalSettings().DecimalSeparator));
    return;
  }
  ImageView->ShowFailure(QString());
  ImageView->Fit();
  const TIOParamsVals& p = io.Params();
  const locator::LocationTexts texts = locator::LabelsFor(p, IEGlobalSettings().DecimalSeparator);
  fPlace = TMapPlace();
  fPlace.HasPosition = texts.hasPosition;
  // The longitude counts only when the file stored a longitude string; CopyPosition and the
  // offline pin need both coordinates.
  fPlace.HasLongitude = texts.hasPosition && !p.EXIF_GPSLongitude_Str().empty();
  fPlace.Latitude = p.EXIF_GPSLatitude();
  fPlace.Longitude = p.EXIF_GPSLongitude();
  fLocateAddress = QString::fromStdString(locator::MapAddress(fMapBase.toStdString(), p));
  ShowLocation(texts);
}

bool TForm3::OpenArguments(const QStringList& Arguments, QString* Message) {
  if (Arguments.isEmpty()) return true;
  if (Arguments.size() > 1) {
    // Example: two paths give "2 were given." and false, and main then exits with status 2.
    if (Message) *Message = tr("Marvolin opens one file at a time; %1 were given.").arg(Arguments.size());
    return false;
  }
  QString file = Arguments.constFirst();
  // File managers may hand over a URL instead of a path.
  if (file.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) file = QUrl(file).toLocalFile();
  if (file.isEmpty() || !QFileInfo(file).isFile()) {
    if (Message) *Message = tr("No such file: %1").arg(Arguments.constFirst());
    return false;
  }
  // Once the window shows, so that the wait cursor and the labels are seen.
  QTimer::singleShot(0, this, [this, file] { LoadFile(file); });
  return true;
}

QString TForm3::DroppedFile(const QMimeData* Data) {
  if (!Data || !Data->hasUrls()) return QString();
  // The first URL that names an existing local file is the one used; remote URLs, folders and
  // missing files are skipped, so a drop of several files loads only one.
  for (const QUrl& url : Data->urls())
    if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile()) return url.toLocalFile();
  return QString();
}

void TForm3::dragEnterEvent(QDragEnterEvent* Event) {
  if (!DroppedFile(Event->mimeData()).isEmpty()) Event->acceptProposedAction();
}

void TForm3::dropEvent(QDropEvent* Event) {
  const QString file = DroppedFile(Event->mimeData());
  if (file.isEmpty()) return;
  Event->acceptProposedAction();
  LoadFile(file);
}

void TForm3::CopyPosition() {
  if (!fPlace.HasPosition || !fPlace.HasLongitude) return;
  QGuiApplication::clipboard()->setText(
      QString::fromStdString(locator::DecimalPosition(fPlace.Latitude, fPlace.Longitude)));
}

void TForm3::ShowLocation(const locator::LocationTexts& t) {
  SetLabel(lblAttitude, t.altitude);
  SetLabel(lblLatitude, t.latitude);
  SetLabel(lblLongitude, t.longitude);
  // The button follows the labels' flag, but the copy action also needs the longitude, so a
  // picture with only a latitude can be located but not copied.
  btnLocateOnMap->setEnabled(t.hasPosition);
  actCopyPosition->setEnabled(fPlace.HasPosition && fPlace.HasLongitude);
  // With a position, the pane stays where it is until the locate button is pressed.
  if (!t.hasPosition) wb->Navigate(MapHome());
}

QString TForm3::MapHome() const { return QString::fromStdString(locator::MapHome(fMapBase.toStdString())); }

void TForm3::btnLocateOnMapClick() { wb->Navigate(fLocateAddress.isEmpty() ? MapHome() : fLocateAddress); }

void TForm3::MapFailed(const QString& Address, const QString& Reason) {
  // Only the page the pane was last sent to; an older one no longer matters.
  if (Address != wb->Address()) return;
  // The offline page gets the pin only when the failed page was this picture's position; for any
  // other address it gets an empty place.
  wb->ShowOffline(Address == fLocateAddress ? fPlace : TMapPlace(), Reason);
}

void TForm3::resizeEvent(QResizeEvent* Event) {
  QWidget::resizeEvent(Event);
  // Only the browser pane follows the window's right and bottom edges.
  constexpr int kRightMargin = kClientWidth - 383 - 441, kBottomMargin = kClientHeight - 8 - 590;
  // Example: at 832 x 606 both margins are 8, so the pane is 441 x 590 as built; a window 100
  // pixels wider gives a 541-pixel-wide pane.
  wb->setGeometry(383, 8, std::max(0, width() - 383 - kRightMargin), std::max(0, height() - 8 - kBottomMargin));
}
