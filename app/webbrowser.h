#pragma once
// The browser pane backed by QtWebEngine.
#include "browserpane.h"

class QWebEngineView;
class QWebEngineLoadingInfo;

class TWebBrowser : public TBrowserPane {
  Q_OBJECT
public:
  explicit TWebBrowser(QWidget* Parent = nullptr);
  QWebEngineView* View() const { return fView; }

protected:
  void Load(const QString& Address) override;

private:
  void LoadingChanged(const QWebEngineLoadingInfo& Info);
  QWebEngineView* fView;
};

// The factory the program hands to the window.
TBrowserPane* MakeWebBrowser(QWidget* Parent);
