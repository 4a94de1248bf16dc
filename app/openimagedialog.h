#pragma once
// The open dialog with an image preview: Qt's own file dialog (not the
// desktop's), the filter of every format the library reads, and a pane that
// shows a small picture, the size, the format and the GPS position of the
// selected file.
#include <QFutureWatcher>
#include <QImage>
#include <QLabel>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QFileDialog;
class QWidget;

struct TOpenFilterEntry {
  const char* Description;
  const char* Patterns;  // ";"-separated
};

class TImagePreview : public QWidget {
  Q_OBJECT
public:
  explicit TImagePreview(QWidget* Parent = nullptr);
  ~TImagePreview() override;
  // Reads the file's parameters and its EXIF thumbnail through the library
  // at once; a file without a thumbnail is decoded on a worker thread (a
  // JPEG over kMaxDecodedPixels at 1/8 of its size) and its picture shows
  // when ready. An empty path, a folder or an unreadable file clears the pane.
  void ShowFile(const QString& Path);
  const QImage& Thumbnail() const { return fThumbnail; }
  QString Info() const { return fInfo->text(); }
  // A decode for the file on show is still running.
  bool Decoding() const { return fWatcher != nullptr; }

  // Larger pictures without a thumbnail are decoded at a reduced size where
  // the format can (JPEG at 1/8); others in full up to kMaxFullDecodePixels.
  static constexpr int64_t kMaxDecodedPixels = 4'000'000;
  static constexpr int64_t kMaxFullDecodePixels = 64'000'000;

signals:
  // The decoded picture of the file on show has arrived (or its decode failed).
  void DecodeFinished();

private:
  void ShowPicture();
  void CancelDecode();

  QLabel* fPicture;
  QLabel* fInfo;
  QImage fThumbnail;
  QFutureWatcher<QImage>* fWatcher = nullptr;
  std::shared_ptr<std::atomic<bool>> fCancel;
};

class TOpenImageDialog : public QObject {
  Q_OBJECT
public:
  explicit TOpenImageDialog(QWidget* Parent = nullptr);
  ~TOpenImageDialog() override;

  // The 28 filter entries in the order shown; the first is selected.
  static const std::vector<TOpenFilterEntry>& FilterEntries();
  // Descriptions and pattern lists joined by "|".
  QString Filter() const;
  // The entries as Qt name filters: each description followed by its patterns
  // in the form Qt parses; the dialog hides the pattern part.
  QStringList NameFilters() const;
  int FilterIndex() const { return 1; }  // 1-based: the first entry

  // Runs the dialog; true when the user confirmed a file.
  virtual bool Execute();
  QString FileName() const { return fFileName; }

  // Replaces the modal dialog by an answer (nullopt = cancel), so that callers
  // can be driven without a user.
  using TAnswer = std::function<std::optional<QString>()>;
  void SetAnswer(TAnswer Answer) { fAnswer = std::move(Answer); }

  // The configured dialog with its preview pane, not yet shown.
  std::unique_ptr<QFileDialog> MakeDialog(QWidget* Parent) const;

private:
  QWidget* fParent;
  QString fFileName;
  TAnswer fAnswer;
};
