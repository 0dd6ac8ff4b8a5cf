#include "server/Db.h"

#include "wire/Codec.h"

#include <climits>

namespace server {

bool IsPostgresUrl(const QString& target) {
    return target.startsWith(QLatin1String("postgresql://")) ||
           target.startsWith(QLatin1String("postgres://"));
}

std::unique_ptr<Db> OpenDb(const QString& target) {
    if (IsPostgresUrl(target)) return OpenPostgres(target);
    return OpenSqlite(target);
}

QString NormalizeNewlines(QString sql) {
    sql.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return sql;
}

QString CheckClientStatementText(const QString& sql, const ClientLimits& limits) {
    QString text = NormalizeNewlines(sql);
    if (text.size() > limits.statementBytes)
        RefuseClientStatement(QStringLiteral("pasa de %1 bytes").arg(limits.statementBytes));
    return text;
}

QString RefusalText(ClientRefusal why) {
    switch (why) {
    case ClientRefusal::Empty:
        return QStringLiteral("Sentencia rechazada: la sentencia está vacía");
    case ClientRefusal::NotSelect:
        return QStringLiteral("Sentencia rechazada: solo se admiten consultas SELECT");
    case ClientRefusal::SeveralStatements:
        return QStringLiteral("Sentencia rechazada: solo se admite una sentencia");
    case ClientRefusal::TooLarge:
        return QStringLiteral("Sentencia rechazada: un valor o la sentencia pasa del tamaño permitido");
    }
    return QStringLiteral("Sentencia rechazada");
}

void RefuseClientStatement(ClientRefusal why) {
    throw DbError(DbError::Refused, RefusalText(why));
}

void RefuseClientStatement(const QString& why) {
    throw DbError(DbError::Refused, QStringLiteral("Sentencia rechazada: %1").arg(why));
}

void RefuseRowsPastLimit(int rowLimit) {
    throw DbError(DbError::Refused, QStringLiteral("La consulta devuelve más de %1 filas").arg(rowLimit));
}

void RefuseAnswerPastLimit(qint64 answerBytes) {
    throw DbError(DbError::Refused,
                  QStringLiteral("La consulta devuelve más de %1 MB; acote las filas o las columnas")
                      .arg(answerBytes >> 20));
}

QString DiskFullMessage() {
    return QStringLiteral(
        "El servidor de base de datos está sin espacio en disco; no se guardó nada. Avise al administrador");
}

QString ColumnName(const QString& name) {
    constexpr int kMax = 128;
    if (name.size() <= kMax) return name;
    int n = kMax;
    if (name[n - 1].isHighSurrogate()) --n;
    return name.left(n) + QStringLiteral("…");
}

const wire::ParamValue* FindParam(const wire::ParamList& params, const QString& name) {
    for (const wire::ParamValue& p : params)
        if (p.name.compare(name, Qt::CaseInsensitive) == 0) return &p;
    return nullptr;
}

namespace {
bool IsNameStart(QChar c) {
    return c.isLetter() || c == QLatin1Char('_');
}
bool IsNameChar(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// Skips a quoted run or a comment starting at i; returns the index after it, or i when none.
int SkipInert(const QString& s, int i) {
    const int n = int(s.size());
    const QChar c = s[i];
    if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
        int j = i + 1;
        while (j < n) {
            if (s[j] == c) {
                if (j + 1 < n && s[j + 1] == c) {
                    j += 2;
                    continue;
                }
                return j + 1;
            }
            ++j;
        }
        return n;
    }
    if (c == QLatin1Char('-') && i + 1 < n && s[i + 1] == QLatin1Char('-')) {
        int j = i + 2;
        while (j < n && s[j] != QLatin1Char('\n'))
            ++j;
        return j;
    }
    if (c == QLatin1Char('/') && i + 1 < n && s[i + 1] == QLatin1Char('*')) {
        const int end = s.indexOf(QLatin1String("*/"), i + 2);
        return end < 0 ? n : end + 2;
    }
    return i;
}
} // namespace

QStringList ParamMarkers(const QString& s, QList<QPair<int, int>>* positions) {
    QStringList names;
    const int n = int(s.size());
    int i = 0;
    while (i < n) {
        const int skip = SkipInert(s, i);
        if (skip != i) {
            i = skip;
            continue;
        }
        if (s[i] == QLatin1Char(':')) {
            if (i + 1 < n && s[i + 1] == QLatin1Char(':')) {
                i += 2;
                continue;
            }
            if (i + 1 < n && IsNameStart(s[i + 1])) {
                int j = i + 1;
                while (j < n && IsNameChar(s[j]))
                    ++j;
                names.append(s.mid(i + 1, j - i - 1));
                if (positions) positions->append({i, j - i});
                i = j;
                continue;
            }
        }
        ++i;
    }
    return names;
}

bool HasTrailingStatement(const QString& rest) {
    const int n = int(rest.size());
    bool semicolon = false;
    int i = 0;
    while (i < n) {
        const QChar c = rest[i];
        if (c.isSpace()) {
            ++i;
            continue;
        }
        if ((c == QLatin1Char('-') || c == QLatin1Char('/'))) {
            const int skip = SkipInert(rest, i);
            if (skip != i) {
                i = skip;
                continue;
            }
        }
        if (c == QLatin1Char(';') && !semicolon) {
            semicolon = true;
            ++i;
            continue;
        }
        return true;
    }
    return false;
}

QVariant Coerce(const QVariant& raw, wire::FieldType type) {
    using wire::FieldType;
    if (!raw.isValid() || raw.isNull()) return QVariant();
    bool ok = true;
    switch (type) {
    case FieldType::ftSmallint:
    case FieldType::ftInteger: {
        // Only a value that fits: anything else stays as it came, for the codec to refuse.
        const int id = raw.metaType().id();
        const double d = id == QMetaType::Double || id == QMetaType::Float ? raw.toDouble()
                         : id == QMetaType::QString ? raw.toString().trimmed().toDouble(&ok)
                                                    : double(raw.toLongLong(&ok));
        if (ok && d >= INT_MIN && d <= INT_MAX) return int(d);
        return raw;
    }
    case FieldType::ftLargeint: {
        const int id = raw.metaType().id();
        if (id == QMetaType::Double || id == QMetaType::Float) {
            const double d = raw.toDouble();
            return d >= -9223372036854775808.0 && d < 9223372036854775808.0 && d == qint64(d)
                       ? QVariant(qlonglong(d))
                       : raw;
        }
        const qlonglong v = raw.toLongLong(&ok);
        return ok ? QVariant(v) : raw;
    }
    case FieldType::ftFloat: {
        const double v = raw.toDouble(&ok);
        return ok ? QVariant(v) : raw;
    }
    case FieldType::ftBoolean: {
        if (raw.metaType().id() == QMetaType::QString) {
            const QString s = raw.toString().trimmed().toLower();
            return s == QLatin1String("t") || s == QLatin1String("true") || s == QLatin1String("1");
        }
        return raw.toBool();
    }
    case FieldType::ftDateTime: {
        if (raw.metaType().id() == QMetaType::QDateTime) return raw;
        const QDateTime dt = wire::DateTimeFromText(raw.toString());
        return dt.isValid() ? QVariant(dt) : raw;
    }
    case FieldType::ftBlob:
        if (raw.metaType().id() == QMetaType::QByteArray || wire::IsDeferred(raw)) return raw;
        return raw.toString().toUtf8();
    case FieldType::ftString:
    case FieldType::ftFixedChar:
    case FieldType::ftMemo:
        if (raw.metaType().id() == QMetaType::QString) return raw;
        if (raw.metaType().id() == QMetaType::QByteArray) return QString::fromUtf8(raw.toByteArray());
        if (raw.metaType().id() == QMetaType::QDateTime) return wire::DateTimeToText(raw.toDateTime());
        return raw.toString();
    default:
        return raw;
    }
}

} // namespace server
