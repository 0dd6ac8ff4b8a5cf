#pragma once
// Named, typed parameters of a dataset's statement.
#include "wire/Types.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <memory>
#include <vector>

namespace data {

using wire::FieldType;

class Param {
public:
    Param(const QString& name, FieldType type = FieldType::ftUnknown) : m_name(name), m_type(type) {}
    const QString& Name() const { return m_name; }
    FieldType DataType() const { return m_type; }
    void SetDataType(FieldType t) { m_type = t; }
    const QVariant& Value() const { return m_value; }
    void SetValue(const QVariant& v) { m_value = v; }
    bool IsNull() const { return !m_value.isValid() || m_value.isNull(); }
    void Clear() { m_value = QVariant(); }

    // Typed setters also fix the parameter's type, as the platform's do.
    void SetAsSmallInt(int v) {
        m_type = FieldType::ftSmallint;
        m_value = v;
    }
    void SetAsInteger(int v) {
        m_type = FieldType::ftInteger;
        m_value = v;
    }
    void SetAsFloat(double v) {
        m_type = FieldType::ftFloat;
        m_value = v;
    }
    void SetAsString(const QString& v) {
        m_type = FieldType::ftString;
        m_value = v;
    }
    void SetAsDateTime(const QDateTime& v) {
        m_type = FieldType::ftDateTime;
        m_value = v;
    }
    int AsInteger() const { return m_value.toInt(); }
    QString AsString() const { return m_value.toString(); }

private:
    QString m_name;
    FieldType m_type;
    QVariant m_value;
};

class Params {
public:
    Param& CreateParam(FieldType type, const QString& name);
    Param* FindParam(const QString& name); // case-insensitive
    const Param* FindParam(const QString& name) const;
    Param& ParamByName(const QString& name); // raises EDatabaseError when absent
    int Count() const { return int(m_items.size()); }
    Param& operator[](int i) { return *m_items[size_t(i)]; }
    const Param& operator[](int i) const { return *m_items[size_t(i)]; }
    void Clear() { m_items.clear(); }
    wire::ParamList ToWire() const;

    // The :NAME markers of a statement, in order of first appearance, skipping quoted text,
    // comments and '::' casts.
    static QStringList ParseNames(const QString& statement);
    // Keeps the parameters named in `statement` (with their values), adds the missing ones, drops the rest.
    void SyncWith(const QString& statement);

private:
    std::vector<std::unique_ptr<Param>> m_items;
};

} // namespace data
