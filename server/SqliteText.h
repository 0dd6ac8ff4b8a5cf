#pragma once
// Text functions for the statements clients send, in place of SQLite's own: the same results, in
// time linear in their arguments (GLOB: stopped at the time limit). SQLite's trim with a character
// set, instr, replace and GLOB cost text length times the other argument, inside one call that its
// interrupt cannot stop.
struct sqlite3;

namespace server {

// Registers ltrim/rtrim/trim with two arguments, instr, replace and glob on `db`, and printf/format
// (SQLite's own, on a handle of their own, once a %c is known not to repeat past the value limit). Where a
// call could still run long (GLOB, a character set of malformed UTF-8), it asks `expired(ctx)` now and then
// and stops with SQLITE_INTERRUPT once it says yes.
void RegisterLinearTextFunctions(sqlite3* db, bool (*expired)(void* ctx), void* ctx);

} // namespace server
