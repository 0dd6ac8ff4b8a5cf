#pragma once
// A server inside the client's process ("embedded:FILE", the command line's --db): one
// dispatcher per database, shared by every connection to it while any is open.
#include "server/Dispatcher.h"

#include <memory>

namespace server {

// Opens and migrates the database on first use; with `demoIfEmpty`, an empty one gets the demo data.
std::shared_ptr<const Dispatcher> EmbeddedDispatcher(const QString& target, bool demoIfEmpty = false);

// The target without user and password, fit for a message or a log.
QString RedactTarget(const QString& target);

} // namespace server
