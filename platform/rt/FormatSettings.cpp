#include "platform/rt/FormatSettings.h"

#include <QLocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace morvik {

namespace {
std::optional<QChar> gDecimalSeparator;
std::optional<QChar> gThousandSeparator;
} // namespace

QChar DecimalSeparator() {
    if (!gDecimalSeparator) {
        const QString point = QLocale::system().decimalPoint();
        gDecimalSeparator = point.isEmpty() ? QChar(u'.') : point.front();
    }
    return *gDecimalSeparator;
}

void SetDecimalSeparator(QChar separator) {
    gDecimalSeparator = separator;
}

QChar ThousandSeparator() {
    if (!gThousandSeparator) {
        const QString group = QLocale::system().groupSeparator();
        const QChar own = group.isEmpty() ? QChar() : group.front();
        gThousandSeparator = !own.isNull() && own != DecimalSeparator()
                                 ? own
                                 : (DecimalSeparator() == QLatin1Char(',') ? QChar(u'.') : QChar(u','));
    }
    return *gThousandSeparator;
}

void SetThousandSeparator(QChar separator) {
    gThousandSeparator = separator;
}

QString FloatToStr(long double value) {
    if (std::isnan(value)) return QStringLiteral("NAN");
    if (std::isinf(value)) return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    if (value == 0) return QStringLiteral("0");
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.14Le", std::fabs(value)); // d.ddddddddddddddde±x
    // The C library writes the locale's decimal point, of any width: keep only the digits.
    QString digits;
    const char* p = buf;
    for (; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') digits.append(QLatin1Char(*p));
    const int exponent = *p ? std::atoi(p + 1) : 0;
    while (digits.size() > 1 && digits.endsWith(QLatin1Char('0')))
        digits.chop(1);
    const QChar sep = DecimalSeparator();
    QString out;
    if (value < 0) out.append(QLatin1Char('-'));
    if (exponent >= 15 || exponent < -5) {
        out.append(digits.front());
        if (digits.size() > 1) out.append(sep).append(QStringView(digits).mid(1));
        out.append(QLatin1Char('E')).append(QString::number(exponent));
    } else if (exponent >= 0) {
        const QString whole = digits.left(exponent + 1).leftJustified(exponent + 1, QLatin1Char('0'));
        out.append(whole);
        if (digits.size() > exponent + 1) out.append(sep).append(QStringView(digits).mid(exponent + 1));
    } else {
        out.append(QLatin1Char('0'))
            .append(sep)
            .append(QString(-exponent - 1, QLatin1Char('0')))
            .append(digits);
    }
    return out;
}

QString ShortDateFormat() {
    const QLocale system = QLocale::system();
    const QString own = system.language() == QLocale::C ? QString() : system.dateFormat(QLocale::ShortFormat);
    return own.trimmed().isEmpty() ? QStringLiteral("dd/MM/yyyy") : own;
}

} // namespace morvik
