/*
 * Supplies the built-in functions that report expressions and scripts call, and the date, number
 * and percent-style formatters behind them. The table kStandard pairs a Pascal declaration with a
 * C++ implementation; StandardFunctions feeds the entries to FunctionTable::Add, which reads the
 * name and the argument counts out of the declaration text, and Find then looks a name up
 * regardless of case. An implementation receives a FunctionCall with finished argument values,
 * takes them through helpers such as Str, Num and Dt or straight from args, and refuses bad ones
 * through Fail. Required arguments are indexed without a size check, so the count must be checked
 * against the declaration before the call.
 */
#include "platform/report/Functions.h"

#include "platform/report/Expr.h"
#include "platform/rt/FormatSettings.h"

#include <QDateTime>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace report {

// Does not return. The helpers below rely on this: they go on to use the value right after a
// failed check.
void FunctionCall::Fail(const QString& why) const {
    throw EFunctionError(why);
}

// The declaration is the one source of the name, the argument limits and the by-reference flags.
// "function Copy(S: String; Index, Count: Integer)" has groups of one and two names, so it adds 1
// and then 2 to both MinArgs and MaxArgs.
void FunctionTable::Add(const QString& declaration, const QString& category, const QString& description,
                        FunctionImpl impl, bool bare) {
    // Compiled once for all declarations. Only the name is captured; the return type is not read.
    static const QRegularExpression re(
        QStringLiteral("^\\s*(?:function|procedure)\\s+([A-Za-z_][A-Za-z0-9_]*)"),
        QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(declaration);
    if (!m.hasMatch())
        throw EReportError(QStringLiteral("Declaración de función no válida: %1").arg(declaration));
    FunctionInfo info{m.captured(1), declaration, category, description};
    info.Impl = impl;
    // "(a, b: string; c: Integer = 0)": names before each colon, one group per semicolon.
    const qsizetype open = declaration.indexOf(QLatin1Char('('), m.capturedEnd(1));
    // The list ends at the first closing parenthesis, so no type or default value in a declaration
    // may contain one. Without parentheses the argument counts stay as they were.
    const qsizetype close = open < 0 ? -1 : declaration.indexOf(QLatin1Char(')'), open);
    if (open >= 0 && close > open) {
        for (const QString& group : declaration.mid(open + 1, close - open - 1).split(QLatin1Char(';'))) {
            const QString names = group.section(QLatin1Char(':'), 0, 0).trimmed();
            // Empty parentheses still yield one empty group, which must not count as an argument.
            if (names.isEmpty()) continue;
            const int count = int(names.split(QLatin1Char(','), Qt::SkipEmptyParts).size());
            // Has to run before MaxArgs grows, because MaxArgs is still the position of the
            // group's first argument. In DecodeDate one argument precedes "var Year, Month, Day",
            // so k runs from 1 to 3 and sets those bits. The mask is shifted as a 32-bit value,
            // hence the limit on k.
            if (names.startsWith(QLatin1String("var "), Qt::CaseInsensitive))
                for (int k = info.MaxArgs; k < info.MaxArgs + count && k < 32; ++k)
                    info.VarParams |= 1u << k;
            info.MaxArgs += count;
            // A default value makes its whole group optional: the group raises MaxArgs but not
            // MinArgs. StringReplace thus takes three or four arguments.
            if (!group.contains(QLatin1Char('='))) info.MinArgs += count;
        }
    }
    // The flag is kept only when a call without arguments is valid.
    info.Bare = bare && info.MinArgs == 0;
    const QString key = info.Name.toUpper();
    // The index stores the position the entry is about to get, so it must be filled before the
    // append. On a repeated name the first declaration keeps the index; the later one still joins
    // the list, but Find does not return it.
    if (!m_index.contains(key)) m_index.insert(key, m_list.size());
    m_list.append(std::move(info));
}

// Returns null for an unknown name. The result points into m_list, so it should not be held across
// a later Add.
const FunctionInfo* FunctionTable::Find(QStringView name) const {
    // Names are ASCII identifiers; an upper-case copy on the stack keeps the lookup allocation-free
    // for the names that fit.
    char buf[64] = {};
    if (name.size() < qsizetype(sizeof buf)) {
        for (qsizetype i = 0; i < name.size(); ++i) {
            const char16_t c = name[i].unicode();
            // Declared names hold only ASCII letters, digits and underscores, so any other
            // character already means there is no match.
            if (c > 127) return nullptr;
            buf[i] = char(c >= 'a' && c <= 'z' ? c - 32 : c);
        }
        const auto it = m_index.constFind(QString::fromLatin1(buf, name.size()));
        return it == m_index.cend() ? nullptr : &m_list[*it];
    }
    const auto it = m_index.constFind(name.toString().toUpper());
    return it == m_index.cend() ? nullptr : &m_list[*it];
}

namespace {

// --- arguments ---------------------------------------------------------------------------

QString Str(const FunctionCall& c, int i) {
    // value() yields an empty variant for a missing argument, where args[i] would read out of
    // bounds. A null reads as an empty text.
    return VarToStr(c.args.value(i));
}
// Refuses null instead of counting it as zero; the message numbers arguments from 1. Optional
// arguments need a size check before this, as in FnIncMonth.
long double Num(const FunctionCall& c, int i) {
    const QVariant& v = c.args[i];
    if (VarIsNull(v)) c.Fail(QStringLiteral("el argumento %1 es nulo").arg(i + 1));
    return VarToExtended(v);
}
qlonglong Int64(const FunctionCall& c, int i) {
    const long double d = Num(c, i);
    // The bound lies just under the largest 64-bit integer, about 9.223e18, so the cast below
    // cannot overflow.
    if (!std::isfinite(double(d)) || std::fabs(d) > 9.2e18L)
        c.Fail(QStringLiteral("el argumento %1 no cabe en un entero").arg(i + 1));
    // Rounds to the nearest integer, halves to the even neighbour under the default rounding mode:
    // 2.5 gives 2 and 3.5 gives 4.
    return qlonglong(std::nearbyint(double(d)));
}
int Int(const FunctionCall& c, int i) {
    const qlonglong v = Int64(c, i);
    if (v < INT_MIN || v > INT_MAX) c.Fail(QStringLiteral("el argumento %1 no cabe en un entero").arg(i + 1));
    return int(v);
}
QDateTime Dt(const FunctionCall& c, int i) {
    // Null is refused here, where the argument's number is known; the conversion of texts and day
    // counts is left to VarToDateTime.
    if (VarIsNull(c.args[i])) c.Fail(QStringLiteral("el argumento %1 es nulo").arg(i + 1));
    return VarToDateTime(c.args[i]);
}
QVariant Number(long double v, const FunctionCall& c) {
    // The test is made on the double that will be returned. Power(10, 400) may fit a wider long
    // double but becomes infinite as a double, so it is refused.
    if (!std::isfinite(double(v))) c.Fail(QStringLiteral("el resultado no es un número"));
    return double(v);
}
// A text the function is about to make, checked before it is made.
void CheckSize(const FunctionCall& c, qint64 chars) {
    // TextTooLong does not return, so the oversized text is never built. Insert and StringReplace
    // call this because their results can outgrow the source text.
    if (chars > c.scope.maxTextChars) c.scope.TextTooLong(chars);
}

// Characters up to the blank, as the platform trims.
bool TrimmedChar(QChar ch) {
    // This takes in tabs, line breaks and other control codes, but not the non-breaking space
    // (160).
    return ch.unicode() <= 32;
}

// Indexed by month - 1 and stored as UTF-8, so the names must be read with fromUtf8.
const char* const kMonths[] = {"enero", "febrero", "marzo",      "abril",   "mayo",      "junio",
                               "julio", "agosto",  "septiembre", "octubre", "noviembre", "diciembre"};
const char* const kMonthsShort[] = {"ene", "feb", "mar", "abr", "may", "jun",
                                    "jul", "ago", "sep", "oct", "nov", "dic"};
// Sunday first, as the platform's DayOfWeek counts.
const char* const kDays[] = {"domingo", "lunes", "martes", "miércoles", "jueves", "viernes", "sábado"};
const char* const kDaysShort[] = {"dom", "lun", "mar", "mié", "jue", "vie", "sáb"};

int PlatformDayOfWeek(const QDate& d) {
    // Sunday is 7 in Qt, and 7 % 7 + 1 gives 1; Saturday, 6, gives 7. An invalid date has day 0
    // and gives 1, so the result minus one stays inside kDays.
    return d.dayOfWeek() % 7 + 1; // Qt: Monday 1 … Sunday 7
}

QString Two(int v) {
    // Pads but does not cut: 5 gives "05", while 2024 would stay whole, so the year is reduced
    // with % 100 before it comes here.
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

// The short date format ("dd/MM/yyyy", Qt's letters) as the order of day, month and year.
QString DateOrder() {
    // Lower case lets "MM" and "mm" be found alike. "dd/MM/yyyy" puts the letters at 0, 3 and 6
    // and gives "dmy"; "yyyy-MM-dd" gives "ymd".
    const QString f = morvik::ShortDateFormat().toLower();
    QList<QPair<qsizetype, QChar>> at{{f.indexOf(QLatin1Char('d')), QLatin1Char('d')},
                                      {f.indexOf(QLatin1Char('m')), QLatin1Char('m')},
                                      {f.indexOf(QLatin1Char('y')), QLatin1Char('y')}};
    // A format that lacks one of the three letters cannot give an order, so day, month, year is
    // assumed.
    for (auto& p : at)
        if (p.first < 0) return QStringLiteral("dmy");
    // Pairs compare by position first, which puts the letters in the order the format shows them.
    std::sort(at.begin(), at.end());
    return QString(at[0].second) + at[1].second + at[2].second;
}

// Day, month and year numbers in the order of the short date format; a year of two digits is
// taken in 1950–2049.
bool ParseDate(const QString& text, QDate& out) {
    // The end is left open on purpose of the last check below, which looks at what follows the
    // match. The year group is optional.
    static const QRegularExpression re(
        QStringLiteral("^\\s*(\\d{1,4})[/.\\-](\\d{1,2})(?:[/.\\-](\\d{1,4}))?"));
    const auto m = re.match(text);
    if (!m.hasMatch()) return false;
    const QString order = DateOrder();
    QList<int> n{m.captured(1).toInt(), m.captured(2).toInt()};
    const bool hasYear = !m.captured(3).isEmpty();
    if (hasYear) n.append(m.captured(3).toInt());
    // A date without a year falls in the current one.
    int d = 0, mo = 0, y = QDate::currentDate().year();
    QString parts = order;
    // Removing the year keeps the relative order of day and month: under "ymd", "3-15" is read as
    // month 3, day 15.
    if (!hasYear) parts.remove(QLatin1Char('y'));
    for (int i = 0; i < parts.size(); ++i) {
        if (parts[i] == QLatin1Char('d')) d = n[i];
        if (parts[i] == QLatin1Char('m')) mo = n[i];
        if (parts[i] == QLatin1Char('y')) {
            y = n[i];
            // The number of digits decides, not the value: "49" becomes 2049 and "50" becomes
            // 1950, but "0049" stays year 49. Group i + 1 of the match is the text of n[i].
            if (m.captured(i + 1).size() <= 2) y += y < 50 ? 2000 : 1900;
        }
    }
    out = QDate(y, mo, d);
    const QString rest = text.mid(m.capturedEnd()).trimmed();
    // Text after the date makes it fail, so "15/03/2024 10:30" is not accepted here; VarToDateTime
    // splits off the time itself. `out` is written even when the result is false.
    return out.isValid() && rest.isEmpty();
}

bool ParseTime(const QString& text, QTime& out) {
    static const QRegularExpression re(
        QStringLiteral(
            "^\\s*(\\d{1,2})(?::(\\d{1,2}))?(?::(\\d{1,2}))?(?:[.,](\\d{1,3}))?\\s*(am|pm|a|p)?\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(text);
    // A lone number is not a time unless am or pm follows: "7" is refused, "7 pm" is accepted.
    if (!m.hasMatch() || (m.captured(2).isEmpty() && m.captured(5).isEmpty())) return false;
    int h = m.captured(1).toInt();
    const QString ampm = m.captured(5).toLower();
    if (!ampm.isEmpty()) {
        if (h < 1 || h > 12) return false;
        // Twelve is the exception on both sides: 12 pm stays 12 and 12 am becomes 0.
        if (ampm.startsWith(QLatin1Char('p')) && h < 12) h += 12;
        if (ampm.startsWith(QLatin1Char('a')) && h == 12) h = 0;
    }
    // The fraction is padded on the right because it is decimal: ".5" becomes "500", half a
    // second, and ".05" becomes 50 ms. Missing minutes or seconds read as 0, and QTime itself
    // rejects values such as 25:00.
    out = QTime(h, m.captured(2).toInt(), m.captured(3).toInt(),
                m.captured(4).leftJustified(3, QLatin1Char('0')).toInt());
    return out.isValid();
}

// Integers as the platform's StrToInt reads them: optional sign, decimal digits or $hex.
bool ParseInt(const QString& text, qlonglong& out) {
    // "$1F" gives 31 and "-$10" gives -16.
    const QString s = text.trimmed();
    bool ok = false;
    if (s.startsWith(QLatin1Char('$')))
        out = s.mid(1).toLongLong(&ok, 16);
    else if (s.startsWith(QLatin1String("-$")))
        out = -s.mid(2).toLongLong(&ok, 16);
    else
        out = s.toLongLong(&ok, 10);
    // toLongLong skips blanks around the digits, so without this test "$ 1F" would pass.
    return ok && !s.contains(QLatin1Char(' '));
}

// Tries the real conversion and takes its exception as the answer, so ValidFloat and StrToFloat
// agree on what a number is. Exceptions of other types pass through.
bool ParseFloat(const QString& text, long double& out) {
    try {
        out = VarToExtended(text);
        return true;
    } catch (const morvik::EConvertError&) {
        return false;
    }
}

QString TrimLeftText(const QString& s) {
    qsizetype i = 0;
    while (i < s.size() && TrimmedChar(s[i]))
        ++i;
    return s.mid(i);
}
QString TrimRightText(const QString& s) {
    qsizetype j = s.size();
    while (j > 0 && TrimmedChar(s[j - 1]))
        --j;
    return s.left(j);
}

// --- the standard library ------------------------------------------------------------------

QVariant FnIIF(const FunctionCall& c) {
    // Both values are already computed when they arrive, so this picks a result and does not
    // prevent the other branch from being evaluated.
    return VarToBool(c.args[0]) ? c.args[1] : c.args[2];
}

// Date and time
QVariant FnDate(const FunctionCall&) {
    // Midnight of today as a QDateTime, the same type that StrToDate and EncodeDate return.
    return QDateTime(QDate::currentDate(), QTime(0, 0));
}
QVariant FnTime(const FunctionCall&) {
    // A bare QTime; when a date is needed later, VarToDateTime places it on 1899-12-30.
    return QTime::currentTime();
}
QVariant FnNow(const FunctionCall&) {
    return QDateTime::currentDateTime();
}
QVariant FnFormatDateTime(const FunctionCall& c) {
    return FormatDateTimeText(Str(c, 0), Dt(c, 1));
}
QVariant FnDateToStr(const FunctionCall& c) {
    return Dt(c, 0).date().toString(morvik::ShortDateFormat());
}
QVariant FnTimeToStr(const FunctionCall& c) {
    return Dt(c, 0).time().toString(QStringLiteral("HH:mm:ss"));
}
QVariant FnDateTimeToStr(const FunctionCall& c) {
    const QDateTime dt = Dt(c, 0);
    return VarToStr(dt);
}
QVariant FnStrToDate(const FunctionCall& c) {
    QDate d;
    if (!ParseDate(Str(c, 0), d)) c.Fail(QStringLiteral("'%1' no es una fecha válida").arg(Str(c, 0)));
    return QDateTime(d, QTime(0, 0));
}
QVariant FnStrToTime(const FunctionCall& c) {
    QTime t;
    if (!ParseTime(Str(c, 0), t)) c.Fail(QStringLiteral("'%1' no es una hora válida").arg(Str(c, 0)));
    return t;
}
QVariant FnIncMonth(const FunctionCall& c) {
    const QDateTime dt = Dt(c, 0);
    // Without a second argument the date moves by one month.
    const int months = c.args.size() > 1 ? Int(c, 1) : 1;
    // addMonths keeps the day within the target month, so 31 January plus one month is the last
    // day of February.
    const QDate d = dt.date().addMonths(months);
    // Qt's calendar reaches beyond the years 1 to 9999, so the range is checked separately from
    // validity.
    if (!d.isValid() || d.year() < 1 || d.year() > 9999)
        c.Fail(QStringLiteral("la fecha sale del calendario"));
    return QDateTime(d, dt.time());
}
QVariant FnDayOf(const FunctionCall& c) {
    return Dt(c, 0).date().day();
}
QVariant FnMonthOf(const FunctionCall& c) {
    return Dt(c, 0).date().month();
}
QVariant FnYearOf(const FunctionCall& c) {
    return Dt(c, 0).date().year();
}
QVariant FnDayOfWeek(const FunctionCall& c) {
    return PlatformDayOfWeek(Dt(c, 0).date());
}
QVariant FnDaysInMonth(const FunctionCall& c) {
    return Dt(c, 0).date().daysInMonth();
}
QVariant FnIsLeapYear(const FunctionCall& c) {
    const int y = Int(c, 0);
    if (y < 1 || y > 9999) c.Fail(QStringLiteral("el año %1 está fuera del calendario").arg(y));
    return QDate::isLeapYear(y);
}
QVariant FnEncodeDate(const FunctionCall& c) {
    const int y = Int(c, 0), m = Int(c, 1), d = Int(c, 2);
    // QDate does not roll impossible dates over: 30 February gives an invalid date, which is
    // refused below.
    const QDate date(y, m, d);
    if (y < 1 || y > 9999 || !date.isValid())
        c.Fail(QStringLiteral("%1-%2-%3 no es una fecha").arg(y).arg(m).arg(d));
    return QDateTime(date, QTime(0, 0));
}
// The year, month and day of a date, as a list; a statement of the script puts them in its
// variables.
QVariant FnDecodeDate(const FunctionCall& c) {
    const QDate d = Dt(c, 0).date();
    // The order must match the var parameters in the declaration of DecodeDate.
    return QVariantList{d.year(), d.month(), d.day()};
}

// Strings
QVariant FnLength(const FunctionCall& c) {
    const QVariant& v = c.args[0];
    // A list reports its number of elements; other values are measured as text, so null has length
    // 0.
    if (v.typeId() == QMetaType::QVariantList) return int(v.toList().size());
    return int(VarToStr(v).size());
}
QVariant FnUpperCase(const FunctionCall& c) {
    return Str(c, 0).toUpper();
}
QVariant FnLowerCase(const FunctionCall& c) {
    return Str(c, 0).toLower();
}
QVariant FnTrim(const FunctionCall& c) {
    return TrimLeftText(TrimRightText(Str(c, 0)));
}
QVariant FnTrimLeft(const FunctionCall& c) {
    return TrimLeftText(Str(c, 0));
}
QVariant FnTrimRight(const FunctionCall& c) {
    return TrimRightText(Str(c, 0));
}
// Positions count from 1; an index before the text counts from its start, as the platform's Copy.
QVariant FnCopy(const FunctionCall& c) {
    const QString s = Str(c, 0);
    // Only the index is raised to 1, the count is not shortened: Copy('abcdef', -2, 3) gives
    // "abc".
    const qlonglong index = std::max<qlonglong>(1, Int64(c, 1)), count = Int64(c, 2);
    if (count <= 0 || index > s.size()) return QString();
    // Limiting the count to the text's length changes nothing in the result, since mid stops at
    // the end, and keeps a huge count within range.
    return s.mid(qsizetype(index - 1), qsizetype(std::min<qlonglong>(count, s.size())));
}
QVariant FnPos(const FunctionCall& c) {
    const QString sub = Str(c, 0);
    // indexOf finds an empty text at 0, which would give position 1; here an empty search text
    // counts as not found.
    if (sub.isEmpty()) return 0;
    // The search is case-sensitive, and a miss, -1, turns into 0.
    return int(Str(c, 1).indexOf(sub) + 1);
}
QVariant FnDelete(const FunctionCall& c) {
    QString s = Str(c, 0);
    const qlonglong index = Int64(c, 1), count = Int64(c, 2);
    // Unlike Copy, an index before 1 is not moved to the start: the text comes back unchanged. The
    // argument itself is not altered; the shortened text is the result.
    if (index < 1 || index > s.size() || count <= 0) return s;
    return s.remove(qsizetype(index - 1), qsizetype(std::min<qlonglong>(count, s.size())));
}
QVariant FnInsert(const FunctionCall& c) {
    const QString source = Str(c, 0);
    QString s = Str(c, 1);
    // An index outside the text goes to the nearer end: 0 inserts at the front and 99 in "abc"
    // appends, as position 4.
    const qlonglong index = std::clamp<qlonglong>(Int64(c, 2), 1, s.size() + 1);
    CheckSize(c, qint64(source.size()) + s.size());
    return s.insert(qsizetype(index - 1), source);
}
// Bit values, so that options can be combined: a list holding 1 and 2 gives 3 in SetBits, and a
// repeated element changes nothing.
constexpr int kReplaceAll = 1, kIgnoreCase = 2;
int SetBits(const QVariant& v) {
    if (v.typeId() == QMetaType::QVariantList) {
        int bits = 0;
        for (const QVariant& e : v.toList())
            bits |= VarToInt(e);
        return bits;
    }
    // Null means no options; a single number is taken as the bits themselves.
    return VarIsNull(v) ? 0 : VarToInt(v);
}
QVariant FnStringReplace(const FunctionCall& c) {
    const QString s = Str(c, 0), from = Str(c, 1), to = Str(c, 2);
    const int flags = c.args.size() > 3 ? SetBits(c.args[3]) : 0;
    // An empty pattern has no place of its own in the text, so nothing is replaced.
    if (from.isEmpty()) return s;
    const Qt::CaseSensitivity cs = flags & kIgnoreCase ? Qt::CaseInsensitive : Qt::CaseSensitive;
    if (!(flags & kReplaceAll)) {
        const qsizetype at = s.indexOf(from, 0, cs);
        if (at < 0) return s;
        CheckSize(c, qint64(s.size()) - from.size() + to.size());
        return QString(s).replace(at, from.size(), to);
    }
    // count() includes overlapping matches, so with a longer replacement the size checked next is
    // an upper bound: "aa" counts twice in "aaa" but is replaced once.
    const qint64 n = s.count(from, cs);
    CheckSize(c, qint64(s.size()) + n * (qint64(to.size()) - from.size()));
    return QString(s).replace(from, to, cs);
}
QVariant FnNameCase(const FunctionCall& c) {
    // Lowering the whole text first means capitals inside a word are lost: "NORTE-SUR" becomes
    // "Norte-Sur".
    QString s = Str(c, 0).toLower();
    bool start = true;
    for (QChar& ch : s) {
        if (ch.isLetter()) {
            if (start) ch = ch.toUpper();
            start = false;
        } else {
            // A character that is not a letter starts a new word, except the apostrophe: "l'eau"
            // becomes "L'eau", while "3abc" becomes "3Abc".
            start = ch != QLatin1Char('\'');
        }
    }
    return s;
}
QVariant FnFormat(const FunctionCall& c) {
    const QVariant& a = c.args[1];
    // A single value is wrapped in a list, so it can be passed without brackets.
    const QVariantList args = a.typeId() == QMetaType::QVariantList ? a.toList() : QVariantList{a};
    return FormatText(Str(c, 0), args);
}
QVariant FnFormatFloat(const FunctionCall& c) {
    return FormatFloatMask(Str(c, 0), double(Num(c, 1)));
}
// An edit mask "mask;save literals;blank": 0 9 # L l A a C c are places for the value's
// characters, `\` takes the next character literally, the rest are literals. With literals
// saved (1, the default) the value holds them too and is laid over the mask place by place.
QVariant FnFormatMaskText(const FunctionCall& c) {
    // With "000-0000;0;_" the value "5551234" gives "555-1234" and the shorter "555" gives
    // "555-____". With literals saved, the value "555-1234" gives the same text as itself.
    const QString full = Str(c, 0), value = Str(c, 1);
    QStringList parts = full.split(QLatin1Char(';'));
    QString mask = parts.value(0);
    bool saveLiterals = true;
    QChar blank = QLatin1Char('_');
    if (parts.size() >= 3) {
        // The options are taken from the end and the rest joined again, so a mask may contain
        // semicolons as long as both options follow it.
        saveLiterals = parts.value(parts.size() - 2) != QLatin1String("0");
        const QString b = parts.last();
        // An option left empty means a space as the filler.
        blank = b.isEmpty() ? QLatin1Char(' ') : b[0];
        mask = parts.mid(0, parts.size() - 2).join(QLatin1Char(';'));
    } else if (parts.size() == 2) {
        saveLiterals = parts[1] != QLatin1String("0");
    }
    static const QString places = QStringLiteral("09#LlAaCc");
    QString out;
    qsizetype vi = 0;
    for (qsizetype i = 0; i < mask.size(); ++i) {
        QChar m = mask[i];
        // These three marks print nothing and use up no character of the value.
        if (m == QLatin1Char('>') || m == QLatin1Char('<') || m == QLatin1Char('!')) continue;
        bool literal = !places.contains(m);
        // The next character is forced to be a literal even if it is a place, so `\0` prints 0. A
        // backslash at the very end has nothing to escape and prints itself.
        if (m == QLatin1Char('\\') && i + 1 < mask.size()) {
            m = mask[++i];
            literal = true;
        }
        if (literal) {
            out += m;
            // The value's character at this place is skipped without comparing it with the
            // literal; the mask's own is printed.
            if (saveLiterals && vi < value.size()) ++vi;
            continue;
        }
        // Places beyond the value get the filler; characters of the value beyond the last place
        // are dropped.
        out += vi < value.size() ? value[vi++] : blank;
    }
    return out;
}
QVariant FnIntToStr(const FunctionCall& c) {
    // There is no conversion to an integer first, so null gives an empty text, whereas FloatToStr
    // refuses it.
    return VarToStr(c.args[0]);
}
QVariant FnFloatToStr(const FunctionCall& c) {
    return FormatFloatGeneral(double(Num(c, 0)));
}
QVariant FnVarToStr(const FunctionCall& c) {
    return VarToStr(c.args[0]);
}
QVariant FnStrToInt(const FunctionCall& c) {
    qlonglong v = 0;
    if (c.args[0].typeId() == QMetaType::Int) return c.args[0];
    // A number that is not a plain Int is rounded by Int64, so 2.5 gives 2, while the text "2.5"
    // is refused by ParseInt.
    if (c.args[0].typeId() != QMetaType::QString)
        v = Int64(c, 0);
    else if (!ParseInt(Str(c, 0), v))
        c.Fail(QStringLiteral("'%1' no es un número entero válido").arg(Str(c, 0)));
    // The result is a 32-bit integer when it fits and a 64-bit one otherwise.
    return v >= INT_MIN && v <= INT_MAX ? QVariant(int(v)) : QVariant(v);
}
QVariant FnStrToFloat(const FunctionCall& c) {
    long double v = 0;
    if (!ParseFloat(Str(c, 0), v)) c.Fail(QStringLiteral("'%1' no es un número válido").arg(Str(c, 0)));
    return double(v);
}
QVariant FnValidInt(const FunctionCall& c) {
    qlonglong v = 0;
    // Only the 32-bit range counts as valid: "3000000000" gives false, although StrToInt returns
    // it as a 64-bit value.
    return ParseInt(Str(c, 0), v) && v >= INT_MIN && v <= INT_MAX;
}
QVariant FnValidFloat(const FunctionCall& c) {
    long double v = 0;
    return ParseFloat(Str(c, 0), v);
}

// Numbers
bool IsInteger(const QVariant& v) {
    // Lets Abs, Min and Max keep integers as integers instead of turning them into doubles.
    return v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong;
}
QVariant FnAbs(const FunctionCall& c) {
    // The smallest 64-bit integer has no positive counterpart, so it takes the floating-point
    // path.
    if (IsInteger(c.args[0]) && c.args[0].toLongLong() != LLONG_MIN) {
        const qlonglong v = std::llabs(c.args[0].toLongLong());
        return v <= INT_MAX ? QVariant(int(v)) : QVariant(v);
    }
    return Number(std::fabs(Num(c, 0)), c);
}
QVariant FnInt(const FunctionCall& c) {
    // Cuts toward zero, so -2.7 gives -2. The result stays a floating value; Trunc is the one that
    // returns an integer.
    return Number(std::trunc(Num(c, 0)), c);
}
QVariant FnFrac(const FunctionCall& c) {
    const long double v = Num(c, 0);
    // The sign is kept: -2.75 gives -0.75.
    return Number(v - std::trunc(v), c);
}
QVariant FnTrunc(const FunctionCall& c) {
    const long double v = std::trunc(Num(c, 0));
    // Written as a negated comparison so that NaN, for which every ordering test is false, is
    // refused too.
    if (!(std::fabs(v) <= 9.2e18L)) c.Fail(QStringLiteral("el resultado no cabe en un entero"));
    return qlonglong(v);
}
// Halves go to the even neighbour, as the platform's Round.
QVariant FnRound(const FunctionCall& c) {
    // Relies on the default rounding mode of the process: 2.5 gives 2 and 3.5 gives 4.
    const double v = std::nearbyint(double(Num(c, 0)));
    if (!(std::fabs(v) <= 9.2e18)) c.Fail(QStringLiteral("el resultado no cabe en un entero"));
    const qlonglong i = qlonglong(v);
    return i >= INT_MIN && i <= INT_MAX ? QVariant(int(i)) : QVariant(i);
}
QVariant FnSqrt(const FunctionCall& c) {
    const long double v = Num(c, 0);
    if (v < 0) c.Fail(QStringLiteral("la raíz de un número negativo"));
    return Number(std::sqrt(v), c);
}
QVariant MinMax(const FunctionCall& c, bool max) {
    const QVariant &a = c.args[0], &b = c.args[1];
    const long double x = Num(c, 0), y = Num(c, 1);
    const bool first = max ? x >= y : x <= y;
    // Two integers give back the original variant with its type. If either is not an integer, the
    // result is a double, so Max(3, 2.5) is the floating value 3. On a tie the first argument
    // wins.
    if (IsInteger(a) && IsInteger(b)) return first ? a : b;
    return double(first ? x : y);
}
QVariant FnMin(const FunctionCall& c) {
    return MinMax(c, false);
}
QVariant FnMax(const FunctionCall& c) {
    return MinMax(c, true);
}
QVariant FnPower(const FunctionCall& c) {
    // A negative base with a fractional exponent gives NaN and an oversized power gives infinity;
    // Number turns both into an error.
    return Number(std::pow(Num(c, 0), Num(c, 1)), c);
}

const char* const kDateTime = "Fecha y hora";
const char* const kText = "Texto";
const char* const kNumbers = "Números";
const char* const kConversion = "Conversión";
const char* const kOther = "Otras";

// The declarations are parsed, not just shown: commas, semicolons, "var" and "=" set how many
// arguments are accepted, while the type names are not checked by Add. A changed signature
// therefore needs a matching change in the function that reads the arguments.
const FunctionDef kStandard[] = {
    {"function IIF(Expr: Boolean; TrueValue, FalseValue: Variant): Variant;", kOther,
     "Devuelve TrueValue cuando Expr es verdadera y FalseValue si no", FnIIF},

    {"function Date: TDateTime;", kDateTime, "La fecha de hoy", FnDate},
    {"function Time: TDateTime;", kDateTime, "La hora actual", FnTime},
    {"function Now: TDateTime;", kDateTime, "La fecha y la hora actuales", FnNow},
    {"function FormatDateTime(Fmt: String; DateTime: TDateTime): String;", kDateTime,
     "La fecha con el formato Fmt: d dd ddd dddd m mm mmm mmmm yy yyyy h hh n nn s ss am/pm, texto entre "
     "comillas; meses y días en español",
     FnFormatDateTime},
    {"function DateToStr(Date: TDateTime): String;", kDateTime, "La fecha en el formato corto de la sesión",
     FnDateToStr},
    {"function TimeToStr(Time: TDateTime): String;", kDateTime, "La hora como hh:mm:ss", FnTimeToStr},
    {"function DateTimeToStr(DateTime: TDateTime): String;", kDateTime, "La fecha y la hora",
     FnDateTimeToStr},
    {"function StrToDate(S: String): TDateTime;", kDateTime,
     "La fecha escrita en el formato corto de la sesión", FnStrToDate},
    {"function StrToTime(S: String): TDateTime;", kDateTime, "La hora escrita como hh:mm[:ss]", FnStrToTime},
    {"function IncMonth(Date: TDateTime; Months: Integer = 1): TDateTime;", kDateTime,
     "La fecha movida Months meses (el día se ajusta al último del mes)", FnIncMonth},
    {"function DayOf(Date: TDateTime): Integer;", kDateTime, "El día del mes", FnDayOf},
    {"function MonthOf(Date: TDateTime): Integer;", kDateTime, "El mes (1 a 12)", FnMonthOf},
    {"function YearOf(Date: TDateTime): Integer;", kDateTime, "El año", FnYearOf},
    {"function DayOfWeek(Date: TDateTime): Integer;", kDateTime, "El día de la semana: 1 domingo … 7 sábado",
     FnDayOfWeek},
    {"function DaysInMonth(Date: TDateTime): Integer;", kDateTime, "Los días del mes de la fecha",
     FnDaysInMonth},
    {"function IsLeapYear(Year: Integer): Boolean;", kDateTime, "Verdadero si el año es bisiesto",
     FnIsLeapYear},
    {"function EncodeDate(Year, Month, Day: Integer): TDateTime;", kDateTime, "La fecha de año, mes y día",
     FnEncodeDate},
    {"procedure DecodeDate(Date: TDateTime; var Year, Month, Day: Word);", kDateTime,
     "Pone en Year, Month y Day el año, el mes y el día de la fecha", FnDecodeDate},

    {"function Length(S: String): Integer;", kText, "El número de caracteres", FnLength},
    {"function UpperCase(S: String): String;", kText, "El texto en mayúsculas", FnUpperCase},
    {"function LowerCase(S: String): String;", kText, "El texto en minúsculas", FnLowerCase},
    {"function Trim(S: String): String;", kText, "El texto sin blancos al principio ni al final", FnTrim},
    {"function TrimLeft(S: String): String;", kText, "El texto sin blancos al principio", FnTrimLeft},
    {"function TrimRight(S: String): String;", kText, "El texto sin blancos al final", FnTrimRight},
    {"function Copy(S: String; Index, Count: Integer): String;", kText,
     "Count caracteres desde la posición Index (la primera es 1)", FnCopy},
    {"function Pos(Substr, S: String): Integer;", kText, "La posición de Substr en S, o 0", FnPos},
    {"function Delete(S: String; Index, Count: Integer): String;", kText,
     "El texto sin los Count caracteres desde la posición Index", FnDelete},
    {"function Insert(Source, S: String; Index: Integer): String;", kText,
     "S con Source insertado en la posición Index", FnInsert},
    {"function StringReplace(S, OldPattern, NewPattern: String; Flags: TReplaceFlags = []): String;", kText,
     "S con OldPattern cambiado por NewPattern; Flags: [rfReplaceAll, rfIgnoreCase]", FnStringReplace},
    {"function NameCase(S: String): String;", kText, "Cada palabra con la inicial en mayúscula", FnNameCase},
    {"function Format(Fmt: String; Args: array of const): String;", kText,
     "Los valores de Args con el formato Fmt: %d %f %n %e %g %m %s %x, ancho y decimales (%8.2n)", FnFormat},
    {"function FormatFloat(Fmt: String; Value: Extended): String;", kText,
     "El número con la máscara Fmt (#,##0.00; secciones positivo;negativo;cero)", FnFormatFloat},
    {"function FormatMaskText(EditMask: String; Value: String): String;", kText,
     "El valor con la máscara de edición (000-0000;0;_)", FnFormatMaskText},

    {"function IntToStr(Value: Integer): String;", kConversion, "El entero como texto", FnIntToStr},
    {"function FloatToStr(Value: Extended): String;", kConversion, "El número como texto", FnFloatToStr},
    {"function VarToStr(Value: Variant): String;", kConversion, "El valor como texto (nulo: vacío)",
     FnVarToStr},
    {"function StrToInt(S: String): Integer;", kConversion, "El entero escrito en S", FnStrToInt},
    {"function StrToFloat(S: String): Extended;", kConversion, "El número escrito en S", FnStrToFloat},
    {"function ValidInt(S: String): Boolean;", kConversion, "Verdadero si S es un entero", FnValidInt},
    {"function ValidFloat(S: String): Boolean;", kConversion, "Verdadero si S es un número", FnValidFloat},

    {"function Abs(X: Extended): Extended;", kNumbers, "El valor absoluto", FnAbs},
    {"function Int(X: Extended): Extended;", kNumbers, "La parte entera", FnInt},
    {"function Frac(X: Extended): Extended;", kNumbers, "La parte decimal", FnFrac},
    {"function Trunc(X: Extended): Int64;", kNumbers, "El entero sin los decimales", FnTrunc},
    {"function Round(X: Extended): Int64;", kNumbers, "El entero más cercano (la mitad, al par)", FnRound},
    {"function Sqrt(X: Extended): Extended;", kNumbers, "La raíz cuadrada", FnSqrt},
    {"function Min(A, B: Extended): Extended;", kNumbers, "El menor de los dos", FnMin},
    {"function Max(A, B: Extended): Extended;", kNumbers, "El mayor de los dos", FnMax},
    {"function Power(Base, Exponent: Extended): Extended;", kNumbers, "Base elevada a Exponent", FnPower},
};

// --- formats ---------------------------------------------------------------------------

QString GroupThousands(const QString& digits, QChar sep) {
    // Expects digits alone, without a sign or a decimal point.
    QString out;
    const qsizetype n = digits.size();
    out.reserve(n + n / 3);
    for (qsizetype i = 0; i < n; ++i) {
        // Counts from the right: for "1234567" separators go before positions 1 and 4, giving
        // 1,234,567. The test on i keeps "123456" from starting with one.
        if (i > 0 && (n - i) % 3 == 0) out += sep;
        out += digits[i];
    }
    return out;
}

// Fixed notation with `decimals` places, the given separators, grouping when `thousands` is set.
QString Fixed(long double v, int decimals, QChar decimal, QChar thousands) {
    if (std::isnan(double(v))) return QStringLiteral("NAN");
    if (std::isinf(double(v))) return v < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    // The absolute value is formatted and the sign added last, so grouping sees only digits.
    QString s = QString::number(double(std::fabs(v)), 'f', decimals);
    const qsizetype dot = s.indexOf(QLatin1Char('.'));
    QString whole = dot < 0 ? s : s.left(dot);
    const QString frac = dot < 0 ? QString() : s.mid(dot + 1);
    // A null separator means no grouping, which is how %f differs from %n.
    if (!thousands.isNull()) whole = GroupThousands(whole, thousands);
    QString out = whole;
    if (!frac.isEmpty()) out += decimal + frac;
    // True when everything but the point is the digit 0. It keeps -0.004 with two decimals from
    // printing as "-0.00".
    const bool zero = s.count(QLatin1Char('0')) == s.size() - (dot < 0 ? 0 : 1);
    if (v < 0 && !zero) out.prepend(QLatin1Char('-'));
    return out;
}

} // namespace

const FunctionTable& StandardFunctions() {
    // Built on the first call and then shared. Initialization of a local static is thread-safe,
    // and the table is constant afterwards.
    static const FunctionTable table = [] {
        FunctionTable t;
        // Now is the one entry added as bare. Date and Time take no arguments either, but the
        // expression header lists those names among the system values.
        for (const FunctionDef& d : kStandard)
            t.Add(QString::fromUtf8(d.declaration), QString::fromUtf8(d.category),
                  QString::fromUtf8(d.description), d.impl, d.impl == FnNow);
        return t;
    }();
    return table;
}

// Turns a date, a time, a text or a day count into a date and time. 1899-12-30 is day 0 of the
// count, so a time alone is put on that day.
QDateTime VarToDateTime(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::QDateTime:
        return v.toDateTime();
    case QMetaType::QDate:
        return QDateTime(v.toDate(), QTime(0, 0));
    case QMetaType::QTime:
        return QDateTime(QDate(1899, 12, 30), v.toTime());
    case QMetaType::QString: {
        const QString s = v.toString().trimmed();
        QDate d;
        QTime t;
        // The order matters: first the whole text as a date, then a date and a time around the
        // first blank, then a time alone. "15/03/2024 10:30" fails the first and is split; "7 pm"
        // has a blank too, but "7" is no date, so it ends as a time.
        if (ParseDate(s, d)) return QDateTime(d, QTime(0, 0));
        const qsizetype blank = s.indexOf(QLatin1Char(' '));
        if (blank > 0 && ParseDate(s.left(blank), d) && ParseTime(s.mid(blank + 1), t))
            return QDateTime(d, t);
        if (ParseTime(s, t)) return QDateTime(QDate(1899, 12, 30), t);
        throw EFunctionError(QStringLiteral("'%1' no es una fecha válida").arg(s));
    }
    default:
        break;
    }
    const long double days = VarToExtended(v);
    // Years 1 to 9999 of the platform's day count.
    if (!(days > -693594 && days < 2958466))
        throw EFunctionError(QStringLiteral("%1 no es una fecha").arg(double(days)));
    // The whole part selects the day and the fraction the time: 1.25 is day 1 plus 21600000 ms,
    // that is 1899-12-31 at 06:00.
    const double whole = std::floor(double(days));
    const qint64 ms = qint64(std::llround((double(days) - whole) * 86400000.0));
    // The time is added in milliseconds, so a fraction that rounds up to a full day carries into
    // the next date.
    return QDateTime(QDate(1899, 12, 30).addDays(qint64(whole)), QTime(0, 0)).addMSecs(ms);
}

// Reads the format in runs of one letter, ignoring case, and lets the length of the run choose the
// form. `dt` must hold a valid date, because the month names are indexed by month - 1.
QString FormatDateTimeText(const QString& format, const QDateTime& dt) {
    const QDate d = dt.date();
    const QTime t = dt.time();
    // "mm" right after an hour is minutes.
    bool afterHour = false;
    QString out;
    const qsizetype n = format.size();
    // Decided before the loop, because the hour is usually printed before the am/pm mark is
    // reached.
    const bool twelve = format.contains(QLatin1String("am/pm"), Qt::CaseInsensitive) ||
                        format.contains(QLatin1String("a/p"), Qt::CaseInsensitive);
    for (qsizetype i = 0; i < n;) {
        const QChar c = format[i];
        const QChar lc = c.toLower();
        qsizetype run = 1;
        while (i + run < n && format[i + run].toLower() == lc)
            ++run;
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            // Quoted text is copied as it stands, and the other kind of quote may appear inside
            // it. A quote that is not closed takes the rest of the format.
            const qsizetype e = format.indexOf(c, i + 1);
            const qsizetype end = e < 0 ? n : e;
            out += format.mid(i + 1, end - i - 1);
            i = end + 1;
            continue;
        }
        if (lc == QLatin1Char('a') &&
            format.mid(i, 5).compare(QLatin1String("am/pm"), Qt::CaseInsensitive) == 0) {
            const bool pm = t.hour() >= 12;
            const QString s = pm ? QStringLiteral("pm") : QStringLiteral("am");
            // The case of the mark's first letter decides the case of the output. An "a" that
            // begins neither mark falls through and is copied.
            out += format[i].isUpper() ? s.toUpper() : s;
            i += 5;
            continue;
        }
        if (lc == QLatin1Char('a') &&
            format.mid(i, 3).compare(QLatin1String("a/p"), Qt::CaseInsensitive) == 0) {
            const QString s = t.hour() >= 12 ? QStringLiteral("p") : QStringLiteral("a");
            out += format[i].isUpper() ? s.toUpper() : s;
            i += 3;
            continue;
        }
        if (lc == QLatin1Char('d')) {
            switch (run) {
            case 1:
                out += QString::number(d.day());
                break;
            case 2:
                out += Two(d.day());
                break;
            case 3:
                out += QString::fromUtf8(kDaysShort[PlatformDayOfWeek(d) - 1]);
                break;
            case 4:
                out += QString::fromUtf8(kDays[PlatformDayOfWeek(d) - 1]);
                break;
            case 5:
                out += d.toString(morvik::ShortDateFormat());
                break;
            default:
                // Six or more letters give the long date, such as "viernes, 15 de marzo de 2024".
                // The words are quoted so that their "d" is not read as a day, and the inner
                // format has no run this long, so the recursion ends there.
                out += FormatDateTimeText(QStringLiteral("dddd, d 'de' mmmm 'de' yyyy"), dt);
                break;
            }
            i += run;
            afterHour = false;
            continue;
        }
        if (lc == QLatin1Char('m')) {
            // The flag outlives separators, so in "dd/mm hh:mm" the first "mm" is the month and
            // the second the minutes. It is cleared once used, and a run of three or more is a
            // month name even after an hour.
            if (afterHour && run <= 2) {
                out += run == 1 ? QString::number(t.minute()) : Two(t.minute());
            } else if (run <= 2) {
                out += run == 1 ? QString::number(d.month()) : Two(d.month());
            } else {
                out += QString::fromUtf8(run == 3 ? kMonthsShort[d.month() - 1] : kMonths[d.month() - 1]);
            }
            i += run;
            afterHour = false;
            continue;
        }
        if (lc == QLatin1Char('y')) {
            // One or two letters give two digits, 2005 as "05"; longer runs give four.
            out +=
                run <= 2 ? Two(d.year() % 100) : QStringLiteral("%1").arg(d.year(), 4, 10, QLatin1Char('0'));
            i += run;
            continue;
        }
        if (lc == QLatin1Char('h')) {
            int h = t.hour();
            // Hours 0 and 12 both show as 12, and 15 shows as 3.
            if (twelve) h = h % 12 == 0 ? 12 : h % 12;
            out += run == 1 ? QString::number(h) : Two(h);
            i += run;
            afterHour = true;
            continue;
        }
        if (lc == QLatin1Char('n')) {
            // Minutes wherever it stands, without the need for an hour before it.
            out += run == 1 ? QString::number(t.minute()) : Two(t.minute());
            i += run;
            afterHour = false;
            continue;
        }
        if (lc == QLatin1Char('s')) {
            out += run == 1 ? QString::number(t.second()) : Two(t.second());
            i += run;
            afterHour = false;
            continue;
        }
        if (lc == QLatin1Char('z')) {
            // Three letters pad the milliseconds, 7 as "007"; fewer print the plain number.
            out += run >= 3 ? QStringLiteral("%1").arg(t.msec(), 3, 10, QLatin1Char('0'))
                            : QString::number(t.msec());
            i += run;
            continue;
        }
        if (lc == QLatin1Char('t')) {
            out += t.toString(run == 1 ? QStringLiteral("HH:mm") : QStringLiteral("HH:mm:ss"));
            i += run;
            continue;
        }
        if (lc == QLatin1Char('c') && run == 1) {
            out += VarToStr(dt);
            i += 1;
            continue;
        }
        // Separators and unknown letters are copied one at a time and leave afterHour as it is,
        // which is what carries it across the colon.
        out += c;
        ++i;
    }
    return out;
}

// A mask holds up to three sections that matter: positive, negative and zero. Null separators
// stand for the session's own, and an empty mask gives the general format.
QString FormatFloatMask(const QString& mask, double value, QChar decimal, QChar thousands) {
    if (decimal.isNull()) decimal = morvik::DecimalSeparator();
    if (thousands.isNull()) thousands = morvik::ThousandSeparator();
    if (mask.isEmpty()) return FormatFloatGeneral(value);
    if (std::isnan(value)) return QStringLiteral("NAN");
    if (std::isinf(value)) return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    // Sections outside quotes.
    QStringList sections{QString()};
    QChar quote;
    // A semicolon inside quotes does not split. The quotes themselves stay in the section, because
    // the parsing below needs them again.
    for (const QChar ch : mask) {
        if (!quote.isNull()) {
            if (ch == quote) quote = QChar();
        } else if (ch == QLatin1Char('\'') || ch == QLatin1Char('"')) {
            quote = ch;
        } else if (ch == QLatin1Char(';')) {
            sections.append(QString());
            continue;
        }
        sections.last() += ch;
    }
    // What one section asks for. decMax counts the decimal places and decMin is the place of the
    // last 0 among them, so "0.0#" has decMax 2 and decMin 1: one decimal is kept and the second
    // shown when it is not zero.
    struct Shape {
        QString prefix, suffix;
        int intZeros = 0, decMin = 0, decMax = 0, expDigits = 0;
        bool group = false, hasDigits = false, expSign = false, dot = false;
    };
    // Goes through a section once, from prefix to number to suffix, and does not return to an
    // earlier stage.
    const auto shape = [](const QString& s) {
        Shape sh;
        bool inNumber = false, afterNumber = false;
        QChar q;
        for (qsizetype i = 0; i < s.size(); ++i) {
            const QChar ch = s[i];
            if (!q.isNull()) {
                if (ch == q)
                    q = QChar();
                else
                    (inNumber || afterNumber ? sh.suffix : sh.prefix) += ch;
                continue;
            }
            if (ch == QLatin1Char('\'') || ch == QLatin1Char('"')) {
                q = ch;
                continue;
            }
            const bool digit = ch == QLatin1Char('0') || ch == QLatin1Char('#');
            // A comma belongs to the number only after it has begun; before that it is prefix
            // text. Once the number is over, further 0 and # are plain suffix text.
            if (!afterNumber && (digit || ch == QLatin1Char('.') || (ch == QLatin1Char(',') && inNumber))) {
                inNumber = true;
                sh.hasDigits |= digit;
                if (ch == QLatin1Char('.')) {
                    sh.dot = true;
                } else if (ch == QLatin1Char(',')) {
                    // Where the comma stands in the integer part makes no difference: "#,0" groups
                    // just as "#,##0" does.
                    if (!sh.dot) sh.group = true;
                } else if (sh.dot) {
                    ++sh.decMax;
                    if (ch == QLatin1Char('0')) sh.decMin = sh.decMax;
                } else if (ch == QLatin1Char('0')) {
                    ++sh.intZeros;
                }
                continue;
            }
            // An E counts as an exponent only with a sign behind it; otherwise it ends the number
            // and becomes suffix text. "0.00E+00" gives two exponent digits and a visible plus.
            if (inNumber && !afterNumber && (ch == QLatin1Char('E') || ch == QLatin1Char('e')) &&
                i + 1 < s.size() && (s[i + 1] == QLatin1Char('+') || s[i + 1] == QLatin1Char('-'))) {
                sh.expSign = s[i + 1] == QLatin1Char('+');
                i += 2;
                while (i < s.size() && s[i] == QLatin1Char('0')) {
                    ++sh.expDigits;
                    ++i;
                }
                // Steps back because the loop advances once more.
                --i;
                if (sh.expDigits == 0) sh.expDigits = 1;
                afterNumber = true;
                continue;
            }
            if (inNumber) afterNumber = true;
            (afterNumber ? sh.suffix : sh.prefix) += ch;
        }
        // The platform keeps at most 18 decimals.
        sh.decMax = std::min(sh.decMax, 18);
        // Must follow the limit on decMax, so that the minimum does not ask for more places than
        // are produced.
        sh.decMin = std::min(sh.decMin, sh.decMax);
        return sh;
    };
    int which = 0;
    const Shape first = shape(sections[0]);
    // Zero is judged after rounding to the first section's decimals: with "0.00;-0.00;cero" the
    // value 0.001 rounds to 0 and prints "cero". Values from 1e300 up are used unrounded.
    const double rounded =
        std::fabs(value) < 1e300 ? std::stod(QString::number(value, 'f', first.decMax).toStdString()) : value;
    // An empty section counts as absent, and the choice falls back to the first.
    if (rounded == 0 && sections.size() >= 3 && !sections[2].isEmpty())
        which = 2;
    else if (value < 0 && sections.size() >= 2 && !sections[1].isEmpty())
        which = 1;
    const Shape sh = which == 0 ? first : shape(sections[which]);
    // A section without 0 or # is fixed text, and the value does not appear.
    if (!sh.hasDigits) return sh.prefix + sh.suffix;
    // The second section brings its own marks for a negative number, so it gets the absolute
    // value: -5 with "0.00;(0.00)" prints "(5.00)".
    const double v = which == 0 ? value : std::fabs(value);
    QString body;
    if (sh.expDigits > 0) {
        const double a = std::fabs(v);
        // For 1234 the logarithm is about 3.09, so the exponent is 3 and the mantissa 1.234;
        // "0.00E+00" prints 1.23E+03. Zero has no logarithm and is handled apart.
        int exp = a == 0 ? 0 : int(std::floor(std::log10(a)));
        double mant = a == 0 ? 0 : a / std::pow(10.0, exp);
        QString m = QString::number(mant, 'f', sh.decMax);
        if (m.startsWith(QLatin1String("10"))) { // rounding carried into another digit
            // 9.999 with two decimals comes out as "10.00"; raising the exponent and dividing by
            // ten gives 1.00 with exponent 1.
            ++exp;
            m = QString::number(mant / 10, 'f', sh.decMax);
        }
        const qsizetype dot = m.indexOf(QLatin1Char('.'));
        QString frac = dot < 0 ? QString() : m.mid(dot + 1);
        while (frac.size() > sh.decMin && frac.endsWith(QLatin1Char('0')))
            frac.chop(1);
        body = (dot < 0 ? m : m.left(dot)) + (frac.isEmpty() ? QString() : decimal + frac);
        body += QLatin1Char('E');
        // A minus is shown in any case, a plus only when the mask says E+.
        if (exp < 0)
            body += QLatin1Char('-');
        else if (sh.expSign)
            body += QLatin1Char('+');
        body += QStringLiteral("%1").arg(std::abs(exp), sh.expDigits, 10, QLatin1Char('0'));
        if (v < 0) body.prepend(QLatin1Char('-'));
    } else {
        const QString s = QString::number(std::fabs(v), 'f', sh.decMax);
        const qsizetype dot = s.indexOf(QLatin1Char('.'));
        QString whole = dot < 0 ? s : s.left(dot);
        QString frac = dot < 0 ? QString() : s.mid(dot + 1);
        // Drops the zeros that only a # asked for: 2.5 with "0.0#" is first "2.50" and ends as
        // "2.5".
        while (frac.size() > sh.decMin && frac.endsWith(QLatin1Char('0')))
            frac.chop(1);
        // Without a 0 before the point a zero integer part is left out: 0.5 with "#.00" prints
        // ".50".
        if (whole == QLatin1String("0") && sh.intZeros == 0) whole.clear();
        // Padding comes before grouping, so added zeros are grouped too: 7 with "0,000" prints
        // "0,007" when the separator is a comma.
        if (whole.size() < sh.intZeros) whole = QString(sh.intZeros - whole.size(), QLatin1Char('0')) + whole;
        if (sh.group) whole = GroupThousands(whole, thousands);
        body = whole + (frac.isEmpty() ? QString() : decimal + frac);
        // Tested on the digits before trimming; a negative value that rounds to zero prints
        // without a minus.
        const bool zero = s.count(QLatin1Char('0')) == s.size() - (dot < 0 ? 0 : 1);
        if (v < 0 && !zero) body.prepend(QLatin1Char('-'));
    }
    // The sign is part of the body, so it follows the prefix: -5 with "$ 0.00" prints "$ -5.00".
    return sh.prefix + body + sh.suffix;
}

// Expands specifiers of the form %[index:][-][width][.precision]type, taking values from args in
// order. Null separators stand for the session's own.
QString FormatText(const QString& format, const QVariantList& args, QChar decimal, QChar thousands) {
    if (decimal.isNull()) decimal = morvik::DecimalSeparator();
    if (thousands.isNull()) thousands = morvik::ThousandSeparator();
    // Widths past this are no layout's; they would only make memory.
    constexpr int kMaxWidth = 1000;
    QString out;
    int next = 0;
    const qsizetype n = format.size();
    // Throws and does not return, so the code after a call to it may rely on the tested condition.
    const auto bad = [&](const QString& why) -> void {
        throw EFunctionError(QStringLiteral("el formato '%1' %2").arg(format, why));
    };
    for (qsizetype i = 0; i < n; ++i) {
        if (format[i] != QLatin1Char('%')) {
            out += format[i];
            continue;
        }
        if (++i >= n) bad(QStringLiteral("termina en '%'"));
        if (format[i] == QLatin1Char('%')) {
            out += QLatin1Char('%');
            continue;
        }
        const auto number = [&](int& value) {
            if (i < n && format[i] == QLatin1Char('*')) {
                if (next >= args.size()) bad(QStringLiteral("pide más valores de los que recibe"));
                value = VarToInt(args[next++]);
                ++i;
                return true;
            }
            bool any = false;
            value = 0;
            while (i < n && format[i].isDigit()) {
                // Stops growing at one above the limit, so a long row of digits cannot overflow
                // the integer and is still caught by the width check below.
                value = std::min(value * 10 + format[i].digitValue(), kMaxWidth + 1);
                ++i;
                any = true;
            }
            return any;
        };
        int width = -1, prec = -1, value = 0;
        // Leading digits are an index only if a colon follows. In "%8.2n" the 8 is read, no colon
        // is found, and the position goes back so that it is read again as the width. "%1:s"
        // selects the second value, and later specifiers continue from there.
        const qsizetype save = i;
        if (number(value) && i < n && format[i] == QLatin1Char(':'))
            next = value, ++i;
        else
            i = save;
        const bool left = i < n && format[i] == QLatin1Char('-');
        if (left) ++i;
        if (number(value)) width = value;
        if (i < n && format[i] == QLatin1Char('.')) {
            ++i;
            // A point without digits means precision 0, which differs from no precision at all,
            // -1.
            prec = number(value) ? value : 0;
        }
        if (width > kMaxWidth || prec > kMaxWidth)
            bad(QStringLiteral("pide un ancho de más de %1").arg(kMaxWidth));
        if (i >= n) bad(QStringLiteral("termina sin tipo"));
        const QChar type = format[i].toLower();
        // Catches both too many specifiers and an index beyond the list.
        if (next >= args.size() || next < 0) bad(QStringLiteral("pide más valores de los que recibe"));
        const QVariant& a = args[next++];
        QString s;
        // A floating value is accepted if it is whole: 3.0 passes and 3.5 is refused. A text is
        // refused even when it consists of digits.
        const auto integer = [&]() -> qlonglong {
            if (a.typeId() == QMetaType::Double) {
                const double d = a.toDouble();
                if (d != std::trunc(d) || !(std::fabs(d) < 9.2e18))
                    bad(QStringLiteral("pide un entero y recibe %1").arg(VarToStr(a)));
                return qlonglong(d);
            }
            if (a.typeId() == QMetaType::QString || VarIsNull(a))
                bad(QStringLiteral("pide un entero y recibe '%1'").arg(VarToStr(a)));
            return a.toLongLong();
        };
        const auto real = [&]() -> long double {
            if (a.typeId() == QMetaType::QString || VarIsNull(a))
                bad(QStringLiteral("pide un número y recibe '%1'").arg(VarToStr(a)));
            return VarToExtended(a);
        };
        switch (type.unicode()) {
        case 'd':
        case 'u': {
            const qlonglong v = integer();
            s = QString::number(v < 0 ? -v : v);
            // For integers the precision is the least number of digits. The sign is added
            // afterwards, so -42 with "%.5d" prints "-00042".
            if (prec > 0 && s.size() < prec) s = QString(prec - s.size(), QLatin1Char('0')) + s;
            if (v < 0) s.prepend(QLatin1Char('-'));
            break;
        }
        case 'x':
            s = QString::number(integer(), 16).toUpper();
            if (prec > 0 && s.size() < prec) s = QString(prec - s.size(), QLatin1Char('0')) + s;
            break;
        case 'f':
            // Two decimals unless a precision is given, and 18 at most, as in FormatFloatMask.
            s = Fixed(real(), prec < 0 ? 2 : std::min(prec, 18), decimal, QChar());
            break;
        case 'n':
            s = Fixed(real(), prec < 0 ? 2 : std::min(prec, 18), decimal, thousands);
            break;
        case 'm':
            // The currency sign is fixed and stands before the minus: "$ -5.00".
            s = QStringLiteral("$ ") + Fixed(real(), prec < 0 ? 2 : std::min(prec, 18), decimal, thousands);
            break;
        case 'e': {
            // The precision counts all significant digits, hence one less after the point: 1234
            // with "%.3e" prints 1.23E+03. Without one there are 15 digits.
            s = QString::number(double(real()), 'E', prec < 0 ? 14 : std::clamp(prec - 1, 0, 17));
            s.replace(QLatin1Char('.'), decimal);
            break;
        }
        case 'g':
            s = FormatFloatGeneral(double(real()));
            break;
        case 's':
            s = VarToStr(a);
            // For texts the precision is a maximum length: "enero" with "%.3s" prints "ene".
            if (prec >= 0) s.truncate(prec);
            break;
        default:
            bad(QStringLiteral("tiene un tipo '%1' desconocido").arg(format[i]));
        }
        // The width only pads, on the right with "-" and on the left without; a longer text is not
        // cut.
        if (width > s.size()) s = left ? s.leftJustified(width) : s.rightJustified(width);
        out += s;
    }
    return out;
}

} // namespace report
