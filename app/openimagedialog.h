#pragma once
// The open dialog with an image preview: Qt's own file dialog (not the
// desktop's), the filter of every format the library reads, and a pane that
// shows a small picture, the size, the format and the GPS position of the
// selected file.
#include <QImage>
#include <QLabel>
#include <QObject>
#include <QString>
#include <QStringList>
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
  // Reads the file's parameters (and the EXIF thumbnail when there is one)
  // through the library. An empty path, a folder or an unreadable file clears the pane.
  void ShowFile(const QString& Path);
  const QImage& Thumbnail() const { return fThumbnail; }
  QString Info() const { return fInfo->text(); }

  // Files without an EXIF thumbnail are decoded in full only up to this many pixels.
  static constexpr int64_t kMaxDecodedPixels = 4'000'000;

private:
  QLabel* fPicture;
  QLabel* fInfo;
  QImage fThumbnail;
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
