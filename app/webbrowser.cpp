#include "webbrowser.h"

#include <QUrl>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineView>

TWebBrowser::TWebBrowser(QWidget* Parent) : TBrowserPane(Parent), fView(new QWebEngineView(this)) {
  // A file dropped on the window is for the window to open, not for the
  // browser to show as a page.
  fView->setAcceptDrops(false);
  SetEngineWidget(fView);
  connect(fView->page(), &QWebEnginePage::loadingChanged, this, &TWebBrowser::LoadingChanged);
}

void TWebBrowser::Load(const QString& Address) { fView->load(QUrl(Address)); }

namespace {

// Chromium's network errors a user meets without a network, in words; the
// rest keep Chromium's own name.
QString NetworkReason(int Code, const QString& Name) {
  struct Known {
    int code;
    const char* words;
  };
  static const Known kKnown[] = {
      {-7, "the connection timed out"},         {-21, "the network changed"},
      {-100, "the connection was closed"},      {-101, "the connection was reset"},
      {-102, "the connection was refused"},     {-104, "the connection failed"},
      {-105, "the server's name could not be resolved"},
      {-106, "there is no network connection"}, {-109, "the address cannot be reached"},
      {-118, "the connection timed out"},       {-137, "the name server could not be reached"},
  };
  for (const Known& k : kKnown)
    if (k.code == Code) return QString::fromLatin1(k.words);
  return Name.isEmpty() ? QStringLiteral("error %1").arg(Code) : Name;
}

}  // namespace

void TWebBrowser::LoadingChanged(const QWebEngineLoadingInfo& Info) {
  // Chromium's "aborted": a load given up for a newer one, which reports for itself.
  constexpr int kAborted = -3;
  QString reason;
  if (Info.status() == QWebEngineLoadingInfo::LoadFailedStatus) {
    if (Info.errorCode() == kAborted) return;
    reason = Info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain
                 ? QStringLiteral("HTTP status %1").arg(Info.errorCode())
                 : NetworkReason(Info.errorCode(), Info.errorString());
  } else if (Info.status() == QWebEngineLoadingInfo::LoadSucceededStatus &&
             Info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain && Info.errorCode() >= 400) {
    reason = QStringLiteral("HTTP status %1").arg(Info.errorCode());
  } else {
    return;
  }
  emit NavigateFailed(Address(), reason);
}

TBrowserPane* MakeWebBrowser(QWidget* Parent) { return new TWebBrowser(Parent); }
