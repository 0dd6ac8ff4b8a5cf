#pragma once
// The tables of the database, declared once: the DDL of both backends and the field metadata
// of every result come from here.
#include "wire/Types.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <vector>

namespace server {

enum class Backend { Sqlite, Postgres };

struct ColumnDef {
    const char* name;
    wire::FieldType type;
    int size = 0; // width of text columns
    bool required = false;
    const char* label = nullptr; // what the screens call it; messages name the field so
};

// The field's name in a message: its label, else the column's name.
QString LabelOf(const ColumnDef& column);
// Why `value` cannot be stored in `column` (its type, its range, its width, an empty required
// text); empty when it can. Checked before anything is written, on both backends alike.
QString ValueProblem(const ColumnDef& column, const QVariant& value);
// A condition that holds for every value the column may hold (NULL included), for a CHECK
// constraint and for finding the rows that break it; empty when the backend's type suffices.
QString ValueCheckSql(const ColumnDef& column, Backend backend);

struct TableDef {
    const char* name;
    std::vector<ColumnDef> columns;
    std::vector<const char*> key;
    // Business tables are the ones a client statement may read; the account tables never.
    bool business = true;
    // A detail table: its rows belong to the template of their COD_EMPR, COD_PPLA, and go with it.
    const char* parent = nullptr;

    const ColumnDef* Column(const QString& name) const; // case-insensitive
    bool IsKey(const QString& column) const;
};

const std::vector<TableDef>& Tables();
const TableDef* FindTable(const QString& name); // case-insensitive
QStringList BusinessTables();
// The business tables with a company column: a client statement reads only the rows of the
// companies granted to the user.
QStringList CompanyScopedTables();

// The metadata of a column of the schema, named as declared.
wire::FieldMeta MetaOf(const TableDef& table, const ColumnDef& column);

QString CreateTableSql(const TableDef& table, Backend backend);
// The foreign key of a detail table to its template, as a table constraint (added by a migration
// step: CreateTableSql gives the tables as they were first made).
QString ParentKeySql(const TableDef& table);

} // namespace server
