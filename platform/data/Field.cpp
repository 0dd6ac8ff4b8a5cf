#include "platform/data/Field.h"

#include "platform/data/DataSet.h"
#include "platform/rt/Errors.h"

#include <QFile>
#include <QIODevice>
#include <QLocale>

#include <cmath>
#include <limits>

namespace data {

using morvik::EConvertError;
using morvik::EInOutError;

bool IsTextType(FieldType t) {
    return t == FieldType::ftString || t == FieldType::ftFixedChar || t == FieldType::ftMemo;
}

bool IsNumericType(FieldType t) {
    return t == FieldType::ftSmallint || t == FieldType::ftInteger || t == FieldType::ftLargeint ||
           t == FieldType::ftFloat;
}

Field::Field(DataSet* dataSet, const QString& name, FieldType type, int size, FieldKind kind)
    : m_dataSet(dataSet), m_name(name), m_type(type), m_size(size), m_kind(kind) {}

int Field::Index() const {
    for (int i = 0; i < m_dataSet->FieldCount(); ++i)
        if (&m_dataSet->Fields(i) == this) return i;
    return -1;
}

QVariant Field::Value() const {
    return m_dataSet->ReadField(*this);
}
void Field::SetValue(const QVariant& v) {
    m_dataSet->WriteField(*this, v);
}
QVariant Field::OldValue() const {
    return m_dataSet->OldFieldValue(*this);
}

bool Field::IsNull() const {
    const QVariant v = m_dataSet->ReadField(*this, false);
    return !v.isValid() || v.isNull();
}

qint64 Field::BlobSize() const {
    const QVariant v = m_dataSet->ReadField(*this, false);
    if (!v.isValid() || v.isNull()) return 0;
    if (wire::IsDeferred(v)) return v.value<wire::DeferredBlob>().size;
    return v.toByteArray().size();
}

namespace {

[[noreturn]] void BadValue(const QString& text, const char* what) {
    throw EConvertError(QStringLiteral("'%1' no es un valor %2 válido").arg(text, QString::fromUtf8(what)));
}

qlonglong ParseInteger(const QString& s) {
    bool ok = false;
    const QString t = s.trimmed();
    qlonglong v = t.toLongLong(&ok);
    if (!ok) BadValue(s, "entero");
    return v;
}

double ParseFloat(const QString& s) {
    const QString t = s.trimmed();
    bool ok = false;
    double v = t.toDouble(&ok);
    if (!ok) v = QLocale::system().toDouble(t, &ok);
    if (!ok) {
        QString c = t;
        c.replace(QLatin1Char(','), QLatin1Char('.'));
        v = c.toDouble(&ok);
    }
    if (!ok) BadValue(s, "numérico");
    return v;
}

QDateTime ParseDateTime(const QString& s) {
    const QString t = s.trimmed();
    QDateTime d = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (!d.isValid()) d = QDateTime::fromString(t, Qt::ISODate);
    if (!d.isValid()) d = QDateTime::fromString(t, QStringLiteral("dd/MM/yyyy HH:mm:ss"));
    if (!d.isValid()) d = QDateTime(QDate::fromString(t, QStringLiteral("dd/MM/yyyy")), QTime(0, 0));
    if (!d.isValid()) d = QDateTime(QDate::fromString(t, Qt::ISODate), QTime(0, 0));
    if (!d.isValid()) BadValue(s, "de fecha y hora");
    return d;
}

} // namespace

QVariant Field::Coerce(const QVariant& v) const {
    if (!v.isValid() || v.isNull()) return QVariant();
    if (wire::IsDeferred(v)) return v; // stays on the server until read
    const auto id = v.metaType().id();
    switch (m_type) {
    case FieldType::ftString:
    case FieldType::ftFixedChar:
    case FieldType::ftMemo: {
        QString s;
        if (id == QMetaType::QDateTime)
            s = v.toDateTime().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
        else if (id == QMetaType::QByteArray)
            s = QString::fromUtf8(v.toByteArray());
        else
            s = v.toString();
        if (m_size > 0 && m_type != FieldType::ftMemo && s.size() > m_size) s.truncate(m_size);
        return s;
    }
    case FieldType::ftSmallint:
    case FieldType::ftInteger:
    case FieldType::ftLargeint: {
        qlonglong n;
        if (id == QMetaType::QString) {
            if (v.toString().trimmed().isEmpty()) return QVariant();
            n = ParseInteger(v.toString());
        } else if (id == QMetaType::Double || id == QMetaType::Float) {
            double d = v.toDouble();
            if (!std::isfinite(d)) BadValue(v.toString(), "entero");
            n = qlonglong(std::llround(d));
        } else if (id == QMetaType::Bool) {
            n = v.toBool() ? 1 : 0;
        } else {
            bool ok = false;
            n = v.toLongLong(&ok);
            if (!ok) BadValue(v.toString(), "entero");
        }
        // Said by the field's limits, not by its storage size.
        const auto fueraDeRango = [&](qlonglong menor, qlonglong mayor) {
            if (n >= menor && n <= mayor) return;
            throw EConvertError(
                QStringLiteral("%1 no es un valor válido para '%2': debe ser un entero entre %3 y %4")
                    .arg(QString::number(n), DisplayName(), QString::number(menor), QString::number(mayor)));
        };
        if (m_type == FieldType::ftSmallint) fueraDeRango(-32768, 32767);
        if (m_type == FieldType::ftInteger)
            fueraDeRango(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
        if (m_type == FieldType::ftLargeint) return QVariant(n);
        return QVariant(int(n));
    }
    case FieldType::ftFloat: {
        if (id == QMetaType::QString) {
            if (v.toString().trimmed().isEmpty()) return QVariant();
            return ParseFloat(v.toString());
        }
        bool ok = false;
        double d = v.toDouble(&ok);
        if (!ok) BadValue(v.toString(), "numérico");
        return d;
    }
    case FieldType::ftDateTime: {
        if (id == QMetaType::QDateTime) return v;
        if (id == QMetaType::QDate) return QDateTime(v.toDate(), QTime(0, 0));
        if (id == QMetaType::QString) {
            if (v.toString().trimmed().isEmpty()) return QVariant();
            return ParseDateTime(v.toString());
        }
        BadValue(v.toString(), "de fecha y hora");
    }
    case FieldType::ftBlob:
        if (id == QMetaType::QString) return v.toString().toUtf8();
        return v.toByteArray();
    case FieldType::ftBoolean:
        if (id == QMetaType::QString) {
            const QString s = v.toString().trimmed().toUpper();
            if (s.isEmpty()) return QVariant();
            if (s == QLatin1String("TRUE") || s == QLatin1String("S") || s == QLatin1String("1")) return true;
            if (s == QLatin1String("FALSE") || s == QLatin1String("N") || s == QLatin1String("0"))
                return false;
            BadValue(v.toString(), "lógico");
        }
        return v.toBool();
    case FieldType::ftUnknown:
        return v;
    }
    return v;
}

QString Field::AsString() const {
    const QVariant v = Value();
    if (!v.isValid() || v.isNull()) return QString();
    switch (m_type) {
    case FieldType::ftDateTime:
        return v.toDateTime().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
    case FieldType::ftBlob:
        return QString::fromUtf8(v.toByteArray());
    case FieldType::ftFloat:
        return QString::number(v.toDouble(), 'g', 15);
    case FieldType::ftBoolean:
        return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    default:
        return v.toString();
    }
}

void Field::SetAsString(const QString& v) {
    // An empty text is null for every type, as in the platform's client datasets.
    if (v.isEmpty()) {
        SetValue(QVariant());
        return;
    }
    SetValue(v);
}

int Field::AsInteger() const {
    const QVariant v = Value();
    if (!v.isValid() || v.isNull()) return 0;
    if (IsTextType(m_type)) return int(ParseInteger(v.toString()));
    if (m_type == FieldType::ftFloat) return int(std::llround(v.toDouble()));
    if (m_type == FieldType::ftDateTime || m_type == FieldType::ftBlob) BadValue(AsString(), "entero");
    return v.toInt();
}

double Field::AsFloat() const {
    const QVariant v = Value();
    if (!v.isValid() || v.isNull()) return 0.0;
    if (IsTextType(m_type)) return ParseFloat(v.toString());
    if (m_type == FieldType::ftDateTime) {
        // Days since 1899-12-30, the platform's date-time number.
        const QDateTime base(QDate(1899, 12, 30), QTime(0, 0), v.toDateTime().timeSpec());
        return double(base.msecsTo(v.toDateTime())) / 86400000.0;
    }
    if (m_type == FieldType::ftBlob) BadValue(AsString(), "de punto flotante");
    return v.toDouble();
}

QDateTime Field::AsDateTime() const {
    const QVariant v = Value();
    if (!v.isValid() || v.isNull()) return QDateTime();
    if (m_type == FieldType::ftDateTime) return v.toDateTime();
    if (IsTextType(m_type)) return ParseDateTime(v.toString());
    if (IsNumericType(m_type)) {
        const QDateTime base(QDate(1899, 12, 30), QTime(0, 0));
        return base.addMSecs(qint64(std::llround(v.toDouble() * 86400000.0)));
    }
    BadValue(AsString(), "de fecha y hora");
}

bool Field::AsBoolean() const {
    const QVariant v = Value();
    if (!v.isValid() || v.isNull()) return false;
    if (IsTextType(m_type)) {
        const QString s = v.toString().trimmed().toUpper();
        return s == QLatin1String("S") || s == QLatin1String("TRUE") || s == QLatin1String("1");
    }
    return v.toBool();
}

QByteArray Field::AsBytes() const {
    const QVariant v = Value();
    if (!v.isValid() || v.isNull()) return QByteArray();
    if (v.metaType().id() == QMetaType::QByteArray) return v.toByteArray();
    return v.toString().toUtf8();
}

QString Field::DisplayText() const {
    if (m_type == FieldType::ftBlob) return IsNull() ? QString() : QStringLiteral("(BLOB)");
    if (m_type == FieldType::ftMemo) return IsNull() ? QString() : AsString();
    if (m_type == FieldType::ftDateTime) {
        const QDateTime d = AsDateTime();
        if (!d.isValid()) return QString();
        return d.time() == QTime(0, 0) ? d.toString(QStringLiteral("dd/MM/yyyy"))
                                       : d.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
    }
    return AsString();
}

void Field::LoadFromStream(QIODevice& stream) {
    const QByteArray bytes = stream.readAll();
    if (m_type == FieldType::ftMemo || IsTextType(m_type))
        SetValue(bytes.isEmpty() ? QVariant() : QVariant(QString::fromUtf8(bytes)));
    else
        SetValue(bytes.isEmpty() ? QVariant() : QVariant(bytes));
}

void Field::SaveToStream(QIODevice& stream) const {
    const QByteArray bytes = AsBytes();
    if (!bytes.isEmpty() && stream.write(bytes) != bytes.size())
        throw EInOutError(QStringLiteral("Error de escritura: %1").arg(stream.errorString()));
}

void Field::LoadFromFile(const QString& fileName) {
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        throw EInOutError(
            QStringLiteral("No se puede abrir el archivo '%1': %2").arg(fileName, f.errorString()));
    LoadFromStream(f);
}

void Field::SaveToFile(const QString& fileName) const {
    QFile f(fileName);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw EInOutError(
            QStringLiteral("No se puede crear el archivo '%1': %2").arg(fileName, f.errorString()));
    SaveToStream(f);
}

} // namespace data
