#pragma once
// A typed column of a dataset. Its value is read from and written to the dataset's current row.
#include "wire/Types.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariant>
#include <functional>

class QIODevice;

namespace data {

using wire::FieldType;
class DataSet;

enum class FieldKind { fkData, fkCalculated, fkLookup };

enum ProviderFlag { pfInUpdate = 0x1, pfInWhere = 0x2, pfInKey = 0x4, pfHidden = 0x8 };

class Field {
public:
    Field(DataSet* dataSet, const QString& name, FieldType type, int size = 0,
          FieldKind kind = FieldKind::fkData);
    Field(const Field&) = delete;
    Field& operator=(const Field&) = delete;

    data::DataSet* Owner() const { return m_dataSet; }
    const QString& FieldName() const { return m_name; }
    FieldType DataType() const { return m_type; }
    int Size() const { return m_size; }
    FieldKind Kind() const { return m_kind; }
    bool IsData() const { return m_kind == FieldKind::fkData; }
    int Index() const; // position in the dataset's field list

    bool Required() const { return m_required; }
    void SetRequired(bool v) { m_required = v; }
    const QString& DisplayLabel() const { return m_displayLabel; }
    void SetDisplayLabel(const QString& v) { m_displayLabel = v; }
    QString DisplayName() const { return m_displayLabel.isEmpty() ? m_name : m_displayLabel; }
    int Tag() const { return m_tag; }
    void SetTag(int v) { m_tag = v; }
    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool v) { m_readOnly = v; }
    bool Visible() const { return m_visible; }
    void SetVisible(bool v) { m_visible = v; }
    int DisplayWidth() const { return m_displayWidth ? m_displayWidth : (m_size ? m_size : 10); }
    void SetDisplayWidth(int v) { m_displayWidth = v; }
    int ProviderFlags() const { return m_providerFlags; }
    void SetProviderFlags(int v) { m_providerFlags = v; }
    // False when the last open's result did not carry this persistent column.
    bool Bound() const { return m_bound; }

    // Lookup fields: the value of LookupResultField in LookupDataSet's row whose LookupKeyFields
    // equal this row's KeyFields (field lists separated by ';').
    QString KeyFields, LookupKeyFields, LookupResultField;
    DataSet* LookupDataSet = nullptr;

    // Values
    QVariant Value() const;
    void SetValue(const QVariant& v);
    QVariant OldValue() const; // the value before the current edit (the current value when browsing)
    // Never fetches a deferred blob: its placeholder is not null.
    bool IsNull() const;
    // The bytes of a blob, counted without fetching a deferred one; 0 when null.
    qint64 BlobSize() const;
    void Clear() { SetValue(QVariant()); }

    QString AsString() const;
    void SetAsString(const QString& v);
    int AsInteger() const;
    void SetAsInteger(int v) { SetValue(v); }
    double AsFloat() const;
    void SetAsFloat(double v) { SetValue(v); }
    QDateTime AsDateTime() const;
    void SetAsDateTime(const QDateTime& v) { SetValue(v); }
    bool AsBoolean() const;
    void SetAsBoolean(bool v) { SetValue(v); }
    QByteArray AsBytes() const;
    void SetAsBytes(const QByteArray& v) { SetValue(v); }
    // The text a grid or an edit box shows.
    QString DisplayText() const;

    // Blob and memo columns.
    void LoadFromStream(QIODevice& stream);
    void SaveToStream(QIODevice& stream) const;
    void LoadFromFile(const QString& fileName);
    void SaveToFile(const QString& fileName) const;

    // Converts a value to this field's type; raises EConvertError when it cannot.
    QVariant Coerce(const QVariant& v) const;

    std::function<void(Field&)> OnValidate; // may raise to refuse the new value
    std::function<void(Field&)> OnChange;

private:
    friend class DataSet;
    friend class ClientDataSet;
    data::DataSet* m_dataSet;
    QString m_name;
    FieldType m_type;
    int m_size;
    FieldKind m_kind;
    bool m_required = false;
    QString m_displayLabel;
    int m_tag = 0;
    bool m_readOnly = false;
    bool m_visible = true;
    int m_displayWidth = 0;
    int m_providerFlags = pfInUpdate | pfInWhere;
    bool m_bound = true;
    bool m_persistent = true;
    int m_slot = -1; // index into the row's data or calc values
};

bool IsTextType(FieldType t);
bool IsNumericType(FieldType t);

} // namespace data
