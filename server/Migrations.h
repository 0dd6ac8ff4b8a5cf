#pragma once
// Brings a database to the schema this server speaks. Idempotent; runs at every start.
#include "server/Db.h"

namespace server {

int CurrentSchemaVersion();   // the version this build migrates to
int SchemaVersion(DbConn& c); // 0 for an empty database
void Migrate(Db& db);
// Stops after step `upTo`: for checking what a step does to a database of the version before.
void Migrate(Db& db, int upTo);

// A stored value its column cannot hold (see ValueProblem), written before the server checked
// values and the database's constraints refused them.
struct BadValue {
    QString table, row, column, label, value;
};
// Every such value of every table, by table and key; at most `limit`.
QList<BadValue> FindBadValues(DbConn& c, int limit = 100000);

} // namespace server
