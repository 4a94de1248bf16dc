/*
 * Keeps the engine's widget and the offline page in one stacked layout. The engine stays in front
 * until ShowOffline raises the offline page, and the next Navigate puts the engine back. Navigate
 * records the address before calling the subclass's Load.
 */
#include "browserpane.h"

#include <QStackedLayout>

TBrowserPane::TBrowserPane(QWidget* Parent)
    : QWidget(Parent), fStack(new QStackedLayout(this)), fEngine(new QWidget(this)), fOffline(new TOfflineMap(this)) {
  fStack->setContentsMargins(0, 0, 0, 0);
  fStack->addWidget(fEngine);
  fStack->addWidget(fOffline);
  fStack->setCurrentWidget(fEngine);
}

void TBrowserPane::SetEngineWidget(QWidget* Engine) {
  fStack->removeWidget(fEngine);
  // The placeholder made in the constructor is deleted, so the pane owns only the engine widget
  // passed in.
  delete fEngine;
  fEngine = Engine;
  fStack->insertWidget(0, fEngine);
  fStack->setCurrentWidget(fEngine);
  setFocusProxy(fEngine);
}

void TBrowserPane::Navigate(const QString& Address) {
  fAddress = Address;
  fStack->setCurrentWidget(fEngine);
  Load(Address);
}

void TBrowserPane::ShowOffline(const TMapPlace& Place, const QString& Reason) {
  fOffline->Show(Place, fAddress, Reason);
  fStack->setCurrentWidget(fOffline);
}

bool TBrowserPane::OfflineShown() const { return fStack->currentWidget() == fOffline; }
