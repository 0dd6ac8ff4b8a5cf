#pragma once
// The JSON encoding of the wire types, shared by the client connections and the server.
// docs/wire.md describes the shapes.
#include "wire/Types.h"

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace wire {

using Json = nlohmann::json;

// A body that does not have the expected shape.
struct DecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Date-times travel as local time, ISO 8601 with milliseconds and no offset.
QString DateTimeToText(const QDateTime& dt);
QDateTime DateTimeFromText(const QString& text); // invalid when the text is not a date-time

// A value of a known field type: text as a string, numbers as numbers, date-times as ISO
// text, blobs as base64, null as null.
Json ValueToJson(const QVariant& value, FieldType type);
QVariant ValueFromJson(const Json& j, FieldType type);

// A value whose type travels with it (method arguments): date-times and bytes as
// {"$date": ...} / {"$bytes": ...}, lists as arrays, maps as objects.
Json VariantToJson(const QVariant& value);
QVariant VariantFromJson(const Json& j);

Json ToJson(const FieldMeta& f);
FieldMeta FieldMetaFromJson(const Json& j);
Json ToJson(const QList<FieldMeta>& fields);
QList<FieldMeta> FieldsFromJson(const Json& j);

Json ToJson(const ResultSet& rs);
// The text of ToJson(rs).dump(), written as it goes: a large answer is never held as a tree too.
std::string ToJsonText(const ResultSet& rs);
ResultSet ResultSetFromJson(const Json& j);

Json ToJson(const ParamList& params);
ParamList ParamsFromJson(const Json& j);

Json ToJson(const ApplyRequest& req);
ApplyRequest ApplyRequestFromJson(const Json& j);

Json ToJson(const ApplyResult& res);
ApplyResult ApplyResultFromJson(const Json& j);

// How deep and how large a parsed body may be. Checked while it is parsed, before anything walks
// it recursively (a copy, a conversion, a dump), so a hostile body cannot exhaust the stack.
struct JsonLimits {
    int maxDepth = 64;      // nested arrays and objects
    qint64 maxElements = 0; // values, keys and containers in all; 0: no limit
};

// Parses a body; raises DecodeError on malformed JSON or past a limit.
Json ParseBody(const std::string& body, const JsonLimits& limits = {});

// Checked conversions of a number that travels as JSON; DecodeError when it is not an integer
// or falls outside the target's range.
qint64 IntegerOf(const Json& j);
int IntOf(const Json& j);

// Error bodies: {"error": {"class": "EDatabaseError", "message": "..."}}.
std::string ErrorBody(const QString& message, const char* className = "EDatabaseError");
QString ErrorMessageOf(const std::string& body); // empty when the body carries none

} // namespace wire
