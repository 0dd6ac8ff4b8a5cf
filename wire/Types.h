#pragma once
// The values that travel between the client datasets and the application server.
// The encoding of these on the wire is Codec.h's; both sides share this file.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

namespace wire {

// Field types of the datasets. Values: ftString/ftFixedChar/ftMemo QString; ftSmallint/ftInteger int;
// ftLargeint qlonglong; ftFloat double; ftDateTime QDateTime; ftBlob QByteArray; ftBoolean bool.
// A null value is an invalid QVariant.
enum class FieldType {
    ftUnknown,
    ftString,
    ftFixedChar,
    ftSmallint,
    ftInteger,
    ftLargeint,
    ftFloat,
    ftDateTime,
    ftBlob,
    ftMemo,
    ftBoolean
};

QString FieldTypeName(FieldType type); // "string", "fixedchar", "smallint"...
FieldType FieldTypeFromName(const QString& name);

// A non-null blob left on the server: the open delivers its size, the bytes come on demand.
// A null blob stays a null value, so a null test never needs the bytes.
struct DeferredBlob {
    qint64 size = 0;
    bool operator==(const DeferredBlob&) const = default;
};
bool IsDeferred(const QVariant& v);

struct FieldMeta {
    QString name;
    FieldType type = FieldType::ftUnknown;
    int size = 0; // width of text columns, 0 otherwise
    bool required = false;
    bool readOnly = false; // delivered with the row, never written back
    bool key = false;      // part of the provider's update key
};

struct ResultSet {
    QList<FieldMeta> fields;
    QList<QVariantList> rows; // one value per field, in field order
    QStringList warnings;     // values the server could not deliver as their field's type (sent as null)
    int IndexOf(const QString& name) const; // case-insensitive, -1 when absent
};

struct ParamValue {
    QString name;
    FieldType type = FieldType::ftUnknown;
    QVariant value;
};
using ParamList = QList<ParamValue>;

enum class ChangeKind { Insert, Modify, Delete };

// One row of a change log. For Modify, `original` holds the values as the client first read
// them and `current` the values to write; Insert carries only `current`, Delete only `original`.
struct RowChange {
    ChangeKind kind = ChangeKind::Insert;
    QVariantList original;
    QVariantList current;
};

struct ApplyRequest {
    QString provider;
    QList<FieldMeta> fields; // the columns of `original` and `current`, in order
    QList<RowChange> changes;
    int maxErrors = 0;   // 0: first error writes nothing; -1: any number; N: more than N writes nothing
    QVariantMap options; // provider-specific extras (kept by the provider that understands them)
};

struct RowError {
    int index = 0; // into ApplyRequest::changes
    QString message;
};

struct ApplyResult {
    int errorCount = 0;
    QList<RowError> errors;
    bool committed = true; // false when the errors exceeded maxErrors and nothing was written
    // Per change, what the server stamped into the row's audit columns (name: value); empty for
    // a delete, a refused row or a table without them.
    QList<QVariantMap> stamps;
};

} // namespace wire

Q_DECLARE_METATYPE(wire::DeferredBlob)
