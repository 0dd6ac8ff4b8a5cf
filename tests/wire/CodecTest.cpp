// What a hostile body meets in the codec: nesting and size limits before any recursive walk,
// and numbers that become integers only when they are integers in range.
#include "wire/Codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <limits>

namespace {

using wire::DecodeError;
using wire::FieldType;
using wire::Json;

std::string Nested(int depth, const std::string& open = "[", const std::string& close = "]") {
    std::string s;
    s.reserve(size_t(depth) * (open.size() + close.size()));
    for (int i = 0; i < depth; ++i)
        s += open;
    for (int i = 0; i < depth; ++i)
        s += close;
    return s;
}

TEST(ParseBody, DepthAndElementLimitsStopTheParser) {
    const wire::JsonLimits limits{64, 1000};
    EXPECT_NO_THROW(wire::ParseBody(Nested(64), limits));
    EXPECT_THROW(wire::ParseBody(Nested(65), limits), DecodeError);
    // Deep enough to overflow the stack of anything that walks the tree recursively.
    EXPECT_THROW(wire::ParseBody("{\"args\":" + Nested(200000) + "}", limits), DecodeError);
    std::string objects;
    for (int i = 0; i < 200000; ++i)
        objects += "{\"a\":";
    objects += "1" + std::string(200000, '}');
    EXPECT_THROW(wire::ParseBody(objects, limits), DecodeError);

    std::string many = "[";
    for (int i = 0; i < 1001; ++i)
        many += (i ? ",0" : "0");
    many += "]";
    EXPECT_THROW(wire::ParseBody(many, limits), DecodeError);
    EXPECT_NO_THROW(wire::ParseBody(many, wire::JsonLimits{64, 0})); // 0: no count limit
    try {
        wire::ParseBody(Nested(100), limits);
        FAIL();
    } catch (const DecodeError& e) {
        EXPECT_NE(std::string(e.what()).find("64"), std::string::npos) << e.what();
    }
    EXPECT_THROW(wire::ParseBody("{\"a\":", limits), DecodeError);
}

TEST(ValueFromJson, IntegersAreCheckedNeverWrapped) {
    struct Case {
        const char* json;
        FieldType type;
        bool ok;
        qint64 value;
    };
    const Case cases[] = {
        {"5", FieldType::ftInteger, true, 5},
        {"5.0", FieldType::ftInteger, true, 5},
        {"\"7\"", FieldType::ftInteger, true, 7},
        {"5.5", FieldType::ftInteger, false, 0},
        {"1e300", FieldType::ftInteger, false, 0},
        {"-1e300", FieldType::ftLargeint, false, 0},
        {"9.3e18", FieldType::ftLargeint, false, 0},
        {"9223372036854775808", FieldType::ftLargeint, false, 0},
        {"18446744073709551615", FieldType::ftLargeint, false, 0},
        {"9223372036854775807", FieldType::ftLargeint, true, std::numeric_limits<qint64>::max()},
        {"2147483648", FieldType::ftInteger, false, 0},
        {"-2147483648", FieldType::ftInteger, true, -2147483648LL},
        {"32768", FieldType::ftSmallint, false, 0},
        {"-32768", FieldType::ftSmallint, true, -32768},
        {"\"nan\"", FieldType::ftInteger, false, 0},
        {"\"abc\"", FieldType::ftInteger, false, 0},
        {"[]", FieldType::ftInteger, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const Json j = Json::parse(c.json);
        if (c.ok) {
            EXPECT_EQ(wire::ValueFromJson(j, c.type).toLongLong(), c.value);
        } else {
            EXPECT_THROW(wire::ValueFromJson(j, c.type), DecodeError);
        }
    }
    EXPECT_THROW(wire::ValueFromJson(Json("nan"), FieldType::ftFloat), DecodeError);
    EXPECT_THROW(wire::ValueFromJson(Json("inf"), FieldType::ftFloat), DecodeError);
    // An unsigned past the signed range stays a number, not a negative one.
    EXPECT_GT(wire::VariantFromJson(Json::parse("18446744073709551615")).toDouble(), 1e19);
}

TEST(ValueToJson, OutOfRangeIntegerFieldsStayNumbers) {
    EXPECT_EQ(wire::ValueToJson(QVariant(42.0), FieldType::ftInteger), Json(42));
    const Json big = wire::ValueToJson(QVariant(1e300), FieldType::ftLargeint);
    EXPECT_TRUE(big.is_number_float());
    EXPECT_THROW(wire::ValueFromJson(big, FieldType::ftLargeint), DecodeError);
    EXPECT_FALSE(wire::ValueToJson(QVariant(std::nan("")), FieldType::ftFloat).is_number());
}

TEST(ApplyRequestFromJson, WrongTypesAreDecodeErrors) {
    const std::string fields = R"("fields":[{"name":"COD_EMPR","type":"smallint"}])";
    const std::string cases[] = {
        "{" + fields + R"(,"changes":[],"maxErrors":"x"})",
        "{" + fields + R"(,"changes":[],"maxErrors":1e300})",
        "{" + fields + R"(,"changes":[{"kind":5,"current":[1]}]})",
        "{" + fields + R"(,"changes":[{"kind":"insert","current":[{"$blob":{"size":"a"}}]}]})",
        "{" + fields + R"(,"changes":{}})",
        "{" + fields + R"(,"changes":[],"options":[1]})",
        R"({"fields":[{"name":"A","type":"smallint","size":"ancho"}],"changes":[]})",
        R"({"fields":[{"name":"A","type":7}],"changes":[]})",
        R"({"fields":[{"name":"A","type":"string","required":"si"}],"changes":[]})",
    };
    for (const std::string& body : cases) {
        SCOPED_TRACE(body);
        EXPECT_THROW(wire::ApplyRequestFromJson(Json::parse(body)), DecodeError);
    }
    EXPECT_THROW(wire::ValueFromJson(Json::parse(R"({"$blob":{"size":"a"}})"), FieldType::ftBlob),
                 DecodeError);
    EXPECT_THROW(wire::ParamsFromJson(Json::parse(R"([{"name":"A","type":3,"value":1}])")), DecodeError);
}

TEST(VariantFromJson, NestingPastTheLimitIsAnError) {
    Json deep = Json::array();
    for (int i = 0; i < 300; ++i)
        deep = Json::array({std::move(deep)});
    EXPECT_THROW(wire::VariantFromJson(deep), DecodeError);
    QVariant v = QVariantList{};
    for (int i = 0; i < 300; ++i)
        v = QVariantList{v};
    EXPECT_THROW(wire::VariantToJson(v), DecodeError);
}

} // namespace

namespace {

// The answer written as it goes is the tree's own text, value for value.
TEST(ToJsonText, IsTheTextOfTheTree) {
    using F = FieldType;
    wire::ResultSet rs;
    for (F t : {F::ftString, F::ftSmallint, F::ftInteger, F::ftLargeint, F::ftFloat, F::ftBoolean,
                F::ftDateTime, F::ftBlob, F::ftMemo}) {
        // Every mix of the optional members of a field, and a name that needs escaping.
        const int i = int(rs.fields.size());
        rs.fields.append({i == 3 ? QStringLiteral("Año \"x\"") : QStringLiteral("C%1").arg(i), t,
                          i % 2 ? 10 : 0, bool(i & 2), bool(i & 4), bool(i & 1) || i == 8});
    }
    const QDateTime when(QDate(2026, 3, 29), QTime(2, 30, 5, 7));
    const QVariant values[] = {QVariant(),
                               QStringLiteral("ñandú \"x\" \\ \b\f\n\r\t \x01\x1f\x7f 😀"),
                               QString(QChar(0xd800)), // unpaired surrogates
                               QString(QChar(0xdc00)) + QChar(0xd800) + QChar(0xd800) + QChar(0xdc00),
                               QString(),
                               42,
                               qlonglong(-9223372036854775807LL - 1),
                               42.0,
                               1e300,
                               std::nan(""),
                               1.5,
                               QStringLiteral("17"),
                               QStringLiteral("x"),
                               true,
                               when,
                               QDateTime(QDate(1, 1, 1), QTime(0, 0)),
                               QDateTime(QDate(12000, 1, 1), QTime(0, 0)),
                               QDate(2026, 12, 24),
                               QByteArray("\x00\xff", 2),
                               QVariant::fromValue(wire::DeferredBlob{30720})};
    // Every value under every type, so each conversion meets the values it does not expect too.
    for (const QVariant& v : values) {
        QVariantList row;
        for (int i = 0; i < rs.fields.size(); ++i)
            row.append(v);
        rs.rows.append(row);
    }
    rs.rows.append(QVariantList{QStringLiteral("short row")});
    EXPECT_EQ(wire::ToJsonText(rs), wire::ToJson(rs).dump());
    EXPECT_EQ(wire::ToJsonText(wire::ResultSet{rs.fields, {}, {}}),
              wire::ToJson(wire::ResultSet{rs.fields, {}, {}}).dump());
    rs.warnings = {QStringLiteral("El campo X de la fila 1 …")};
    EXPECT_EQ(wire::ToJsonText(rs), wire::ToJson(rs).dump());
}

// The stored form read directly gives what the general parser gives, in a zone with a summer
// time (a time in its gap and one in its overlap), and what is not that form still parses.
TEST(DateTimeFromText, StoredFormIsTheGeneralParse) {
    const QByteArray zone = qgetenv("TZ");
    qputenv("TZ", "Europe/Madrid");
    tzset();
    for (const char* text : {"2026-01-02T10:11:12.345", "2026-01-02 10:11:12.345", "2026-01-02T10:11:12",
                             "2026-03-29T02:30:05.007", "2026-10-25T02:30:00.000", "0001-01-01T00:00:00.000",
                             "9999-12-31T23:59:59.999", "2024-02-29T00:00:00", "2026-02-29T00:00:00",
                             "2026-13-01T00:00:00", "2026-01-02T24:00:00", "2026-01-02T10:61:00",
                             "2026-01-02T10:11:12Z", "2026-01-02T10:11:12.3", "2026-01-02T10:11:12+02:00",
                             "2026-01-02x10:11:12.345", "2026-01-02T1a:11:12.345", "", "2026-01-02"}) {
        const QString t = QString::fromLatin1(text);
        QDateTime general = QDateTime::fromString(t, Qt::ISODateWithMs);
        if (!general.isValid()) general = QDateTime::fromString(t, Qt::ISODate);
        if (!general.isValid() && t.size() > 10 && t[10] == QLatin1Char(' '))
            general = QDateTime::fromString(QString(t).replace(10, 1, QLatin1Char('T')), Qt::ISODateWithMs);
        if (general.isValid() && general.timeSpec() != Qt::LocalTime) general = general.toLocalTime();
        const QDateTime direct = wire::DateTimeFromText(t);
        EXPECT_EQ(direct.isValid(), general.isValid()) << text;
        EXPECT_EQ(direct, general) << text;
        EXPECT_EQ(direct.toMSecsSinceEpoch(), general.toMSecsSinceEpoch()) << text;
        EXPECT_EQ(direct.timeSpec(), general.timeSpec()) << text;
    }
    if (zone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", zone);
    tzset();
}

TEST(DateTimeToText, IsLocalIsoWithMilliseconds) {
    const QString format = QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz");
    for (const QDateTime& dt :
         {QDateTime(QDate(2026, 3, 29), QTime(2, 30, 5, 7)), QDateTime(QDate(1, 1, 1), QTime(0, 0)),
          QDateTime(QDate(999, 12, 31), QTime(23, 59, 59, 999)),
          QDateTime(QDate(9999, 12, 31), QTime(23, 59)), QDateTime(QDate(10000, 1, 1), QTime(0, 0)),
          QDateTime(QDate(-5, 1, 1), QTime(0, 0)), QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC),
          QDateTime()})
        EXPECT_EQ(wire::DateTimeToText(dt), dt.toLocalTime().toString(format)) << dt.toString().toStdString();
}

} // namespace
