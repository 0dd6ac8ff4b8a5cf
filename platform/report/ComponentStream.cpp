#include "platform/report/ComponentStream.h"

#include "platform/report/Ansi.h"
#include "platform/report/ReportError.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace report {

namespace {

// The type tags of the format.
enum Tag : quint8 {
    vaNull,
    vaList,
    vaInt8,
    vaInt16,
    vaInt32,
    vaExtended,
    vaString,
    vaIdent,
    vaFalse,
    vaTrue,
    vaBinary,
    vaSet,
    vaLString,
    vaNil,
    vaCollection,
    vaSingle,
    vaCurrency,
    vaDate,
    vaWString,
    vaInt64,
    vaUTF8String,
    vaDouble
};

constexpr int kMaxDepth = 32;

QString Ansi(const QByteArray& b) {
    return FromWindows1252(b);
}

class Reader {
public:
    explicit Reader(const QByteArray& b) : m_b(b) {}

    StreamProps Props(int depth, bool untilEnd, QList<qsizetype>* starts = nullptr) {
        StreamProps out;
        for (;;) {
            if (untilEnd && AtEnd()) return out;
            if (starts) starts->append(m_pos);
            const quint8 len = U8();
            if (len == 0) return out; // end of a property list
            const QString name = QString::fromLatin1(Bytes(len));
            out.append({name, Value(depth)});
        }
    }
    qsizetype Pos() const { return m_pos; }

    bool AtEnd() const { return m_pos >= m_b.size(); }

private:
    [[noreturn]] void Fail(const char* why) const {
        throw EReportError(QStringLiteral("Los datos PropData no son válidos (byte %1): %2")
                               .arg(m_pos)
                               .arg(QLatin1String(why)));
    }
    QByteArray Bytes(qint64 n) {
        if (n < 0 || n > m_b.size() - m_pos) Fail("datos truncados");
        const QByteArray out = m_b.mid(m_pos, n);
        m_pos += n;
        return out;
    }
    quint8 U8() {
        if (AtEnd()) Fail("datos truncados");
        return quint8(m_b[m_pos++]);
    }
    qint64 IntN(int n) {
        const QByteArray b = Bytes(n);
        quint64 v = 0;
        for (int k = n - 1; k >= 0; --k)
            v = (v << 8) | quint8(b[k]);
        // Sign-extend from n bytes.
        const int shift = 64 - 8 * n;
        return shift ? qint64(v << shift) >> shift : qint64(v);
    }
    double Extended() {
        // 80-bit: 64-bit mantissa with explicit integer bit, 15-bit exponent, sign.
        const QByteArray b = Bytes(10);
        quint64 mant = 0;
        for (int k = 7; k >= 0; --k)
            mant = (mant << 8) | quint8(b[k]);
        const int se = quint8(b[8]) | (quint8(b[9]) << 8);
        const int exp = se & 0x7FFF;
        const bool neg = se & 0x8000;
        if (exp == 0 && mant == 0) return neg ? -0.0 : 0.0;
        if (exp == 0x7FFF) Fail("número no finito");
        const double v = std::ldexp(double(mant), exp - 16383 - 63);
        return neg ? -v : v;
    }

    StreamValue Value(int depth) {
        if (depth > kMaxDepth) Fail("demasiados niveles anidados");
        StreamValue v;
        using T = StreamValue::Type;
        const quint8 tag = U8();
        switch (tag) {
        case vaNull:
            v.type = T::Null;
            break;
        case vaNil:
            v.type = T::Nil;
            break;
        case vaFalse:
            v.type = T::False;
            break;
        case vaTrue:
            v.type = T::True;
            break;
        case vaInt8:
            v.type = T::Int;
            v.i = IntN(1);
            break;
        case vaInt16:
            v.type = T::Int;
            v.i = IntN(2);
            break;
        case vaInt32:
            v.type = T::Int;
            v.i = IntN(4);
            break;
        case vaInt64:
            v.type = T::Int;
            v.i = IntN(8);
            break;
        case vaExtended:
            v.type = T::Float;
            v.f = Extended();
            break;
        case vaSingle: {
            const qint64 raw = IntN(4);
            float f;
            const quint32 u = quint32(raw);
            std::memcpy(&f, &u, 4);
            if (!std::isfinite(f)) Fail("número no finito");
            v.type = T::Float;
            v.f = f;
            break;
        }
        case vaDouble:
        case vaDate: {
            const quint64 u = quint64(IntN(8));
            double d;
            std::memcpy(&d, &u, 8);
            if (!std::isfinite(d)) Fail("número no finito");
            v.type = T::Float;
            v.f = d;
            break;
        }
        case vaCurrency:
            v.type = T::Float;
            v.f = double(IntN(8)) / 10000.0;
            break;
        case vaString:
            v.type = T::String;
            v.s = Ansi(Bytes(U8()));
            break;
        case vaIdent:
            v.type = T::Ident;
            v.s = QString::fromLatin1(Bytes(U8()));
            break;
        case vaLString:
            v.type = T::String;
            v.s = Ansi(Bytes(IntN(4)));
            break;
        case vaUTF8String:
            v.type = T::String;
            v.s = QString::fromUtf8(Bytes(IntN(4)));
            break;
        case vaWString: {
            const qint64 n = IntN(4);
            if (n < 0 || n > (m_b.size() - m_pos) / 2) Fail("datos truncados");
            const QByteArray b = Bytes(n * 2);
            v.type = T::String;
            v.s = QString::fromUtf16(reinterpret_cast<const char16_t*>(b.constData()), n);
            break;
        }
        case vaBinary:
            v.type = T::Binary;
            v.bin = Bytes(IntN(4));
            break;
        case vaSet:
            v.type = T::Set;
            for (;;) {
                const quint8 len = U8();
                if (!len) break;
                v.set.append(QString::fromLatin1(Bytes(len)));
            }
            break;
        case vaList:
            v.type = T::List;
            for (;;) {
                if (AtEnd()) Fail("lista sin terminar");
                if (quint8(m_b[m_pos]) == vaNull) {
                    ++m_pos;
                    break;
                }
                v.list.append(Value(depth + 1));
            }
            break;
        case vaCollection:
            v.type = T::Collection;
            for (;;) {
                const quint8 t = U8();
                if (t == vaNull) break;
                StreamItem item;
                quint8 head = t;
                if (head == vaInt8 || head == vaInt16 || head == vaInt32) {
                    item.order = IntN(head == vaInt8 ? 1 : head == vaInt16 ? 2 : 4);
                    head = U8();
                }
                if (head != vaList) Fail("elemento de colección no válido");
                item.props = Props(depth + 1, false);
                v.items.append(std::move(item));
            }
            break;
        default:
            Fail("tipo de valor desconocido");
        }
        return v;
    }

    const QByteArray& m_b;
    qint64 m_pos = 0;
};

void PutInt(QByteArray& out, qint64 v, int n) {
    for (int k = 0; k < n; ++k)
        out += char((quint64(v) >> (8 * k)) & 0xFF);
}

void PutName(QByteArray& out, const QString& name) {
    const QByteArray b = name.toLatin1().left(255);
    out += char(b.size());
    out += b;
}

void PutInteger(QByteArray& out, qint64 v) {
    if (v >= -128 && v <= 127) {
        out += char(vaInt8);
        PutInt(out, v, 1);
    } else if (v >= -32768 && v <= 32767) {
        out += char(vaInt16);
        PutInt(out, v, 2);
    } else if (v >= INT32_MIN && v <= INT32_MAX) {
        out += char(vaInt32);
        PutInt(out, v, 4);
    } else {
        out += char(vaInt64);
        PutInt(out, v, 8);
    }
}

void PutProps(QByteArray& out, const StreamProps& props);

void PutValue(QByteArray& out, const StreamValue& v) {
    using T = StreamValue::Type;
    switch (v.type) {
    case T::Null:
        out += char(vaNull);
        break;
    case T::Nil:
        out += char(vaNil);
        break;
    case T::False:
        out += char(vaFalse);
        break;
    case T::True:
        out += char(vaTrue);
        break;
    case T::Int:
        PutInteger(out, v.i);
        break;
    case T::Float: {
        out += char(vaDouble);
        quint64 u;
        std::memcpy(&u, &v.f, 8);
        PutInt(out, qint64(u), 8);
        break;
    }
    case T::String: {
        // The platform writes code-page strings; text the code page cannot hold goes as UTF-8.
        const QByteArray ansi = ToWindows1252(v.s);
        const bool fits = FromWindows1252(ansi) == v.s;
        const QByteArray b = fits ? ansi : v.s.toUtf8();
        out += char(fits ? vaLString : vaUTF8String);
        PutInt(out, b.size(), 4);
        out += b;
        break;
    }
    case T::Ident:
        out += char(vaIdent);
        PutName(out, v.s);
        break;
    case T::Binary:
        out += char(vaBinary);
        PutInt(out, v.bin.size(), 4);
        out += v.bin;
        break;
    case T::Set:
        out += char(vaSet);
        for (const QString& s : v.set)
            PutName(out, s);
        out += char(0);
        break;
    case T::List:
        out += char(vaList);
        for (const StreamValue& x : v.list)
            PutValue(out, x);
        out += char(vaNull);
        break;
    case T::Collection:
        out += char(vaCollection);
        for (const StreamItem& item : v.items) {
            if (item.order) PutInteger(out, *item.order);
            out += char(vaList);
            PutProps(out, item.props);
            out += char(0);
        }
        out += char(vaNull);
        break;
    }
}

void PutProps(QByteArray& out, const StreamProps& props) {
    for (const auto& p : props) {
        PutName(out, p.first);
        PutValue(out, p.second);
    }
}

} // namespace

StreamProps ReadStreamProps(const QByteArray& bytes) {
    Reader r(bytes);
    return r.Props(0, true);
}

QByteArray WriteStreamProps(const StreamProps& props) {
    QByteArray out;
    PutProps(out, props);
    return out;
}

QByteArray ReplaceStreamProps(const QByteArray& bytes, const std::function<bool(const QString&)>& drop,
                              const StreamProps& add) {
    Reader r(bytes);
    QList<qsizetype> starts;
    const StreamProps props = r.Props(0, true, &starts);
    starts.append(r.Pos());
    QByteArray out;
    for (qsizetype k = 0; k < props.size(); ++k)
        if (!drop(props[k].first)) out += bytes.mid(starts[k], starts[k + 1] - starts[k]);
    // A terminator the stream may end with stays at the end.
    const QByteArray tail = bytes.mid(starts[props.size()]);
    PutProps(out, add);
    return out + tail;
}

} // namespace report
