#pragma once
// Brings a database to the schema this server speaks. Idempotent; runs at every start.
#include "server/Db.h"

namespace server {

int CurrentSchemaVersion();   // the version this build migrates to
int SchemaVersion(DbConn& c); // 0 for an empty database
void Migrate(Db& db);
// Stops after step `upTo`: for checking what a step does to a database of the version before.
void Migrate(Db& db, int upTo);

} // namespace server
