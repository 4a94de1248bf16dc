/*
 * Chooses the map base from the environment variable first, then the stored setting, then the
 * built-in default. A candidate is trimmed, stripped of trailing slashes unless it is a template,
 * and checked by MapBaseProblem. The first one that passes becomes Base, and each refused one adds
 * a warning line.
 */
#include "mapservice.h"

#include <QSettings>

#include "locationtext.h"

TMapService ResolveMapService(const QSettings& Settings, const QByteArray& Environment) {
  TMapService s;
  // A base given with a trailing slash would become "//?q=".
  auto accept = [&s](QString Value, const QString& Source) {
    Value = Value.trimmed();
    // Example: a base ending in "//" loses both slashes, while a template with {lat} or {lon}
    // keeps its slashes.
    while (Value.endsWith(QLatin1Char('/')) && !Value.contains(QLatin1String("{lat}")) &&
           !Value.contains(QLatin1String("{lon}")))
      Value.chop(1);
    const std::string problem = locator::MapBaseProblem(Value.toStdString());
    if (problem.empty()) {
      s.Base = Value;
      s.Source = Source;
      return true;
    }
    s.Warnings += QStringLiteral("The map service from %1 is not used: %2 (%3).\n")
                      .arg(Source, QString::fromStdString(problem), Value);
    return false;
  };
  // A refused environment value does not end the search: the stored setting is still tried.
  if (!Environment.isEmpty() && accept(QString::fromUtf8(Environment), QString::fromLatin1(kMapBaseVariable)))
    return s;
  const QVariant stored = Settings.value(QString::fromLatin1(kMapBaseKey));
  if (stored.isValid() && !stored.toString().isEmpty() && accept(stored.toString(), QStringLiteral("settings")))
    return s;
  s.Base = QString::fromLatin1(locator::kDefaultMapBase);
  s.Source = QStringLiteral("default");
  return s;
}

TMapService CurrentMapService() {
  const QSettings settings(QStringLiteral("Marvolin"), QStringLiteral("Marvolin"));
  return ResolveMapService(settings, qgetenv(kMapBaseVariable));
}
