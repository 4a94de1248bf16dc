/*
 * Builds the image open dialog and the preview pane it carries. TOpenImageDialog either returns a
 * scripted answer or makes a QFileDialog with Qt's own widgets, one name filter per format, and a
 * TImagePreview added as a new layout column. The dialog's current-file signal and a paused-typing
 * timer both call ShowFile. ShowFile reads the file's parameters on the GUI thread, shows an EXIF
 * thumbnail at once, or else starts a cancellable decode on a worker thread. Every ShowFile
 * cancels the previous decode first, so only the file on show can set the picture.
 */
#include "openimagedialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QDir>
#include <QGuiApplication>
#include <QHeaderView>
#include <QTreeView>
#include <QLineEdit>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <exception>

#include "formats.h"
#include "iebitmap.h"
#include "ieparams.h"
#include "imageio.h"
#include "qtbitmap.h"

namespace {

// The formats' dialog entries, kept for the program's life: the entries
// point into them.
const std::vector<TOpenFilterEntry>& Filters() {
  // Kept static so that the c_str pointers copied into the entries stay valid; both statics are
  // built once, on the first call.
  static const std::vector<TIEOpenFilter> source = IEOpenDialogFilters();
  static const std::vector<TOpenFilterEntry> entries = [] {
    std::vector<TOpenFilterEntry> out;
    for (const TIEOpenFilter& f : source) out.push_back({f.Description.c_str(), f.Patterns.c_str()});
    return out;
  }();
  return entries;
}

// The side of the square picture label and the width of the text; decoded pictures come back at
// most twice this.
constexpr int kPreviewSide = 160;
// Milliseconds without typing before a typed path is previewed.
constexpr int kTypingPauseMs = 250;
// The preferred dialog size, shrunk to fit the screen in MakeDialog.
constexpr int kDialogWidth = 1000, kDialogHeight = 620;

}  // namespace

// ------------------------------------------------------------------ preview

TImagePreview::TImagePreview(QWidget* Parent)
    : QWidget(Parent), fPicture(new QLabel(this)), fInfo(new QLabel(this)) {
  auto* layout = new QVBoxLayout(this);
  // A fixed size keeps the dialog's layout still as pictures of different shapes come and go.
  fPicture->setFixedSize(kPreviewSide, kPreviewSide);
  fPicture->setAlignment(Qt::AlignCenter);
  fPicture->setFrameShape(QFrame::StyledPanel);
  fInfo->setWordWrap(true);
  fInfo->setFixedWidth(kPreviewSide);
  fInfo->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  fInfo->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(fPicture);
  layout->addWidget(fInfo, 1);
}

// Cancelling here means a running worker's finished signal can no longer reach this pane once it
// is gone.
TImagePreview::~TImagePreview() { CancelDecode(); }

namespace {

// The picture for the preview, made on a worker thread: the decode stops
// at its next progress report once Cancel is set.
QImage DecodeForPreview(const QString& Path, bool Reduced, std::shared_ptr<std::atomic<bool>> Cancel) {
  try {
    TImageIO io;
    // Asks the JPEG decoder for 1/8 scale, so 8000 x 6000 is decoded as 1000 x 750.
    if (Reduced) io.Params().SetJPEG_Scale(ioJPEG_EIGHTH);
    // The lambda holds its own copy of the shared flag, so the flag outlives the pane if the pane
    // is destroyed mid-decode.
    io.OnProgress = [Cancel](TImageIO* Sender, int32_t) {
      if (Cancel->load(std::memory_order_relaxed)) Sender->SetAborting(true);
    };
    // A decode cancelled while still queued returns before reading anything; a null image means no
    // picture.
    if (Cancel->load() || !io.LoadFromFile(Path.toStdU16String(), -1)) return QImage();
    // Fitted within 320 x 320 keeping proportions: 1000 x 750 becomes 320 x 240.
    QImage image = IEToQImage(*io.IEBitmap());
    // Only the preview's size travels back to the GUI thread.
    if (image.width() > 2 * kPreviewSide || image.height() > 2 * kPreviewSide)
      image = image.scaled(2 * kPreviewSide, 2 * kPreviewSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
  } catch (const std::exception&) {
    return QImage();  // the load itself reports it, if the user opens the file
  }
}

}  // namespace

// Setting the flag makes the worker abort at its next progress report; reset drops only the pane's
// share, while the worker keeps its own.
void TImagePreview::CancelDecode() {
  if (fCancel) fCancel->store(true);
  fCancel.reset();
  if (fWatcher) {
    // The worker finishes on its own and its result goes nowhere.
    fWatcher->disconnect(this);
    fWatcher->deleteLater();
    fWatcher = nullptr;
  }
}

void TImagePreview::ShowPicture() {
  if (fThumbnail.isNull()) {
    fPicture->clear();
    return;
  }
  // Drawn 4 pixels smaller than the label's fixed side, inside its frame.
  fPicture->setPixmap(QPixmap::fromImage(
      fThumbnail.scaled(kPreviewSide - 4, kPreviewSide - 4, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void TImagePreview::ShowFile(const QString& Path) {
  // Cancel before clearing, so no earlier decode can refill the pane after this point.
  CancelDecode();
  fThumbnail = QImage();
  fPicture->clear();
  fInfo->clear();
  const QFileInfo fi(Path);
  if (Path.isEmpty() || !fi.isFile()) return;

  QString info;
  bool decode = false, reduced = false;
  try {
    TImageIO io;
    io.ParamsFromFile(Path.toStdU16String());
    const TIOParamsVals& p = io.Params();
    // Either flag means the library did not take the file for a picture it reads.
    if (io.Aborting() || p.FileType() == ftUnknown) {
      fInfo->setText(tr("Not a picture this program reads"));
      return;
    }
    // A camera's own thumbnail keeps the preview instant on large photographs.
    const int64_t pixels = int64_t(p.Width()) * p.Height();
    // With no EXIF thumbnail, 2000 x 1500 (3M pixels) is decoded in full; 6000 x 4000 (24M) is
    // decoded at 1/8 when JPEG and in full otherwise; 10000 x 8000 (80M) that is not JPEG gets no
    // picture.
    if (TIEBitmap* thumb = p.EXIF_Bitmap(); thumb && !thumb->IsEmpty()) {
      fThumbnail = IEToQImage(*thumb);
    } else if (pixels <= kMaxDecodedPixels) {
      decode = true;
    } else if (p.FileType() == ftJPEG) {
      decode = reduced = true;
    } else {
      decode = pixels <= kMaxFullDecodePixels;
    }
    info = tr("%1 x %2 pixels").arg(p.Width()).arg(p.Height());
    info += QLatin1Char('\n') + QString::fromStdString(p.FileTypeStr());
    const std::string lat = p.EXIF_GPSLatitude_Str();
    // The GPS line appears only when a latitude string is present; the longitude is shown beside
    // it.
    if (!lat.empty())
      info += QLatin1Char('\n') + tr("GPS: %1, %2").arg(QString::fromStdString(lat),
                                                        QString::fromStdString(p.EXIF_GPSLongitude_Str()));
  } catch (const std::exception& e) {
    // The preview is a courtesy: a file it cannot read is reported when loaded.
    fThumbnail = QImage();
    decode = false;
    info = tr("Cannot preview: %1").arg(QString::fromUtf8(e.what()));
  }
  fInfo->setText(info);
  // Shows the EXIF thumbnail now, or leaves the label empty until a decode finishes.
  ShowPicture();
  if (!decode) return;
  // A fresh flag for each decode, since CancelDecode released the previous one.
  fCancel = std::make_shared<std::atomic<bool>>(false);
  fWatcher = new QFutureWatcher<QImage>(this);
  // On finishing, the result becomes the thumbnail and the watcher and flag are released.
  // DecodeFinished is emitted even when the result is null because the decode failed.
  connect(fWatcher, &QFutureWatcher<QImage>::finished, this, [this] {
    fThumbnail = fWatcher->result();
    fWatcher->deleteLater();
    fWatcher = nullptr;
    fCancel.reset();
    ShowPicture();
    emit DecodeFinished();
  });
  fWatcher->setFuture(QtConcurrent::run(DecodeForPreview, Path, reduced, fCancel));
}

// ------------------------------------------------------------------- dialog

TOpenImageDialog::TOpenImageDialog(QWidget* Parent) : QObject(Parent), fParent(Parent) {}

TOpenImageDialog::~TOpenImageDialog() = default;

const std::vector<TOpenFilterEntry>& TOpenImageDialog::FilterEntries() { return Filters(); }

QString TOpenImageDialog::Filter() const {
  QStringList parts;
  // Alternates description and pattern list, so two entries give four "|"-separated fields.
  for (const TOpenFilterEntry& e : Filters()) parts << QString::fromLatin1(e.Description) << QString::fromLatin1(e.Patterns);
  return parts.join(QLatin1Char('|'));
}

QStringList TOpenImageDialog::NameFilters() const {
  // Qt takes the patterns from the last parentheses, separated by spaces.
  QStringList out;
  // A description X with patterns "*.jpg;*.jpeg;" becomes "X (*.jpg *.jpeg)"; the empty piece
  // after the last ";" is dropped.
  for (const TOpenFilterEntry& e : Filters())
    out << QString::fromLatin1(e.Description) + QStringLiteral(" (") +
               QString::fromLatin1(e.Patterns).split(QLatin1Char(';'), Qt::SkipEmptyParts).join(QLatin1Char(' ')) +
               QLatin1Char(')');
  return out;
}

std::unique_ptr<QFileDialog> TOpenImageDialog::MakeDialog(QWidget* Parent) const {
  auto dlg = std::make_unique<QFileDialog>(Parent);
  // Qt's own dialog is needed for the grid layout and the named child widgets used below.
  dlg->setOption(QFileDialog::DontUseNativeDialog, true);
  dlg->setOption(QFileDialog::HideNameFilterDetails, true);
  dlg->setAcceptMode(QFileDialog::AcceptOpen);
  dlg->setFileMode(QFileDialog::ExistingFile);
  const QStringList filters = NameFilters();
  dlg->setNameFilters(filters);
  // FilterIndex is 1-based, the list 0-based.
  dlg->selectNameFilter(filters.at(FilterIndex() - 1));
  // Opens in the folder of the previously chosen file.
  if (!fFileName.isEmpty()) dlg->setDirectory(QFileInfo(fFileName).absolutePath());

  // Owned by the dialog and added to the right of its grid across all rows; without a grid layout
  // the preview is not placed.
  auto* preview = new TImagePreview(dlg.get());
  preview->setObjectName(QStringLiteral("preview"));
  if (auto* grid = qobject_cast<QGridLayout*>(dlg->layout()))
    grid->addWidget(preview, 0, grid->columnCount(), grid->rowCount(), 1);
  QObject::connect(dlg.get(), &QFileDialog::currentChanged, preview, &TImagePreview::ShowFile);

  // A path typed into the name field shows in the preview too, once the
  // typing pauses.
  if (auto* edit = dlg->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
    auto* pause = new QTimer(dlg.get());
    pause->setObjectName(QStringLiteral("typedPathTimer"));
    pause->setSingleShot(true);
    pause->setInterval(kTypingPauseMs);
    // Each edit restarts the single-shot timer, so it fires only after 250 ms without typing.
    QObject::connect(edit, &QLineEdit::textEdited, pause, qOverload<>(&QTimer::start));
    QFileDialog* d = dlg.get();
    QObject::connect(pause, &QTimer::timeout, preview, [d, edit, preview] {
      QString text = edit->text().trimmed();
      // "~/a.jpg" becomes the home path followed by "/a.jpg", because mid(1) keeps the slash.
      if (text.startsWith(QLatin1String("~/"))) text = QDir::homePath() + text.mid(1);
      const QString path = QDir::isAbsolutePath(text) ? text : d->directory().filePath(text);
      if (!text.isEmpty() && QFileInfo(path).isFile()) preview->ShowFile(path);
    });
  }

  // Big enough for the name, size, type and date columns to be read whole.
  dlg->setViewMode(QFileDialog::Detail);
  QSize size(kDialogWidth, kDialogHeight);
  // A 1000 x 600 available screen bounds the size to 900 x 540; a large screen leaves 1000 x 620.
  if (const QScreen* screen = Parent ? Parent->screen() : QGuiApplication::primaryScreen())
    size = size.boundedTo(screen->availableSize() * 9 / 10);
  dlg->resize(size);
  if (auto* tree = dlg->findChild<QTreeView*>(QStringLiteral("treeView"))) {
    // Size, type and date as wide as their texts; the name takes the rest.
    QHeaderView* header = tree->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < header->count(); ++column)
      header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
  }
  return dlg;
}

// A set answer bypasses the dialog; a cancel, scripted or real, leaves fFileName as it was.
bool TOpenImageDialog::Execute() {
  if (fAnswer) {
    std::optional<QString> answer = fAnswer();
    if (!answer) return false;
    fFileName = *answer;
    return true;
  }
  std::unique_ptr<QFileDialog> dlg = MakeDialog(fParent);
  // The dialog is destroyed on return, and its preview with it, cancelling any decode still
  // running.
  if (dlg->exec() != QDialog::Accepted || dlg->selectedFiles().isEmpty()) return false;
  fFileName = dlg->selectedFiles().constFirst();
  return true;
}
