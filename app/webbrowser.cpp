#include "webbrowser.h"

#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineView>

TWebBrowser::TWebBrowser(QWidget* Parent) : TBrowserPane(Parent), fView(new QWebEngineView(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(fView);
  setFocusProxy(fView);
}

void TWebBrowser::Navigate(const QString& Address) { fView->load(QUrl(Address)); }

TBrowserPane* MakeWebBrowser(QWidget* Parent) { return new TWebBrowser(Parent); }
