#include "wire/Types.h"

namespace wire {

namespace {
struct TypeName {
    FieldType type;
    const char* name;
};
constexpr TypeName kTypeNames[] = {
    {FieldType::ftUnknown, "unknown"},     {FieldType::ftString, "string"},
    {FieldType::ftFixedChar, "fixedchar"}, {FieldType::ftSmallint, "smallint"},
    {FieldType::ftInteger, "integer"},     {FieldType::ftLargeint, "largeint"},
    {FieldType::ftFloat, "float"},         {FieldType::ftDateTime, "datetime"},
    {FieldType::ftBlob, "blob"},           {FieldType::ftMemo, "memo"},
    {FieldType::ftBoolean, "boolean"},
};
} // namespace

QString FieldTypeName(FieldType type) {
    for (const auto& t : kTypeNames)
        if (t.type == type) return QString::fromLatin1(t.name);
    return QStringLiteral("unknown");
}

FieldType FieldTypeFromName(const QString& name) {
    for (const auto& t : kTypeNames)
        if (name == QLatin1String(t.name)) return t.type;
    return FieldType::ftUnknown;
}

bool IsDeferred(const QVariant& v) {
    return v.metaType() == QMetaType::fromType<DeferredBlob>();
}

int ResultSet::IndexOf(const QString& name) const {
    for (int i = 0; i < fields.size(); ++i)
        if (fields[i].name.compare(name, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

} // namespace wire
