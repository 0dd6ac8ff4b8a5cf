#pragma once
// The platform's binary component-stream format, which the stored layouts carry in hex in
// `PropData` attributes: a sequence of properties, each a short-string name and a value with a
// one-byte type tag (lists, collections, integers, floats, strings, identifiers, sets, binary).
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace report {

struct StreamValue;
using StreamProps = QList<QPair<QString, StreamValue>>;

struct StreamItem {
    std::optional<qint64> order; // a collection item's optional index
    StreamProps props;
};

struct StreamValue {
    enum class Type { Null, List, Int, Float, String, Ident, False, True, Binary, Set, Nil, Collection };
    Type type = Type::Null;
    qint64 i = 0;
    double f = 0;
    QString s;               // String, Ident
    QByteArray bin;          // Binary
    QStringList set;         // Set
    QList<StreamValue> list; // List
    QList<StreamItem> items; // Collection

    static StreamValue Str(const QString& v) {
        StreamValue x;
        x.type = Type::String;
        x.s = v;
        return x;
    }
    static StreamValue Id(const QString& v) {
        StreamValue x;
        x.type = Type::Ident;
        x.s = v;
        return x;
    }
    // The value as text (strings and identifiers), empty otherwise.
    QString Text() const { return type == Type::String || type == Type::Ident ? s : QString(); }
};

// Raises EReportError on bytes that are not a property stream (truncated, unknown tags, nesting
// deeper than a layout needs).
StreamProps ReadStreamProps(const QByteArray& bytes);
// `bytes` without the properties `drop` names and with `add` after the rest; the properties kept
// are copied byte for byte. Raises EReportError as ReadStreamProps does.
QByteArray ReplaceStreamProps(const QByteArray& bytes, const std::function<bool(const QString&)>& drop,
                              const StreamProps& add);
// Strings are written in windows-1252 when it holds them, else as UTF-8, so any text survives.
QByteArray WriteStreamProps(const StreamProps& props);

} // namespace report
