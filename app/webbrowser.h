#pragma once
// The browser pane backed by QtWebEngine.
#include "browserpane.h"

class QWebEngineView;

class TWebBrowser : public TBrowserPane {
  Q_OBJECT
public:
  explicit TWebBrowser(QWidget* Parent = nullptr);
  void Navigate(const QString& Address) override;
  QWebEngineView* View() const { return fView; }

private:
  QWebEngineView* fView;
};

// The factory the program hands to the window.
TBrowserPane* MakeWebBrowser(QWidget* Parent);
