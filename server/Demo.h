#pragma once
// The demo database: two companies, templates, documents, employees, a relations catalogue and
// the demo user, whose password is generated on first use and kept only in the user's own
// configuration file.
#include "server/Db.h"

#include <QString>

namespace server {

// $XDG_CONFIG_HOME (or ~/.config)/morvik/demo.ini
QString DemoConfigPath();
// $XDG_DATA_HOME (or ~/.local/share)/morvik/plantillas-demo.db
QString DefaultDemoDbPath();
// The demo password from the configuration file; empty when there is none yet.
QString ReadDemoPassword();
// The demo password, generated and written (mode 0600) when the file has none.
QString EnsureDemoPassword();

extern const char* const kDemoUser;     // "demo"
extern const char* const kDemoUserCode; // "DEMO"

bool HasData(DbConn& c);
// Fills an empty database with the demo data and the demo user; false when it already has data.
bool SeedDemo(Db& db, const QString& demoPassword);

// Opens (creating when needed) and migrates; with `demo`, seeds an empty database using the
// password of the configuration file.
std::unique_ptr<Db> InitDatabase(const QString& target, bool demo);

} // namespace server
