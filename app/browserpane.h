#pragma once
// The window's browser pane as the window sees it: a widget that can be sent
// to an address. The real one embeds Chromium (webbrowser.h); the window's
// logic only needs Navigate, so it can run without a browser engine.
#include <QString>
#include <QWidget>

class TBrowserPane : public QWidget {
  Q_OBJECT
public:
  using QWidget::QWidget;
  virtual void Navigate(const QString& Address) = 0;
};
