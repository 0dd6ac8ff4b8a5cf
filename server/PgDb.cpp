// PostgreSQL backend.
#include "server/Db.h"

namespace server {

std::unique_ptr<Db> OpenPostgres(const QString&) {
    throw DbError(DbError::Other, QStringLiteral("PostgreSQL todavía no está disponible en este servidor"));
}

} // namespace server
