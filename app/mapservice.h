#pragma once
// Which map service the window sends positions to: the user's setting
// (QSettings, organisation "Marvolin", key "MapBase"), overridden by the
// environment variable MARVOLIN_MAP_BASE, else the default service. Either
// may be a base address that takes "/?q=lat,lon" or a template with {lat}
// and {lon}; anything that is not an http or https address is refused.
#include <QByteArray>
#include <QString>

class QSettings;

struct TMapService {
  QString Base;
  QString Source;    // "default", "settings" or "MARVOLIN_MAP_BASE"
  QString Warnings;  // a refused setting and why, one per line; empty when none
};

inline constexpr const char* kMapBaseKey = "MapBase";
inline constexpr const char* kMapBaseVariable = "MARVOLIN_MAP_BASE";

TMapService ResolveMapService(const QSettings& Settings, const QByteArray& Environment);
// The program's own: its settings and its environment.
TMapService CurrentMapService();
