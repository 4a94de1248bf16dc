#pragma once
// The window's browser pane as the window sees it: a widget that can be sent
// to an address and that says when the page could not be shown. The real one
// embeds Chromium (webbrowser.h); the window's logic only needs this, so it
// can run without a browser engine. In place of a page that failed, the pane
// can show our own offline map.
#include <QString>
#include <QWidget>

#include "offlinemap.h"

class QStackedLayout;

class TBrowserPane : public QWidget {
  Q_OBJECT
public:
  explicit TBrowserPane(QWidget* Parent = nullptr);
  // Sends the pane to Address; an offline page on show gives way to it.
  void Navigate(const QString& Address);
  // The address of the last Navigate.
  const QString& Address() const { return fAddress; }

  // Our own page in place of the one at Address.
  void ShowOffline(const TMapPlace& Place, const QString& Reason);
  bool OfflineShown() const;
  TOfflineMap* OfflineMap() const { return fOffline; }

signals:
  // The page at Address (the one asked for, whatever it redirected to) could
  // not be shown; Reason says why in a few words.
  void NavigateFailed(const QString& Address, const QString& Reason);

protected:
  // Puts the engine's widget in the pane (once, by the subclass).
  void SetEngineWidget(QWidget* Engine);
  virtual void Load(const QString& Address) = 0;

private:
  QStackedLayout* fStack;
  QWidget* fEngine;
  TOfflineMap* fOffline;
  QString fAddress;
};
