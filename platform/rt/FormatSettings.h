#pragma once
// The workstation's number and date formats: the decimal separator of its regional settings, the
// general number text built with it, and its short date format.
#include <QChar>
#include <QString>

namespace morvik {

// The decimal separator; until set, the one of the system locale.
QChar DecimalSeparator();
void SetDecimalSeparator(QChar separator);
// The thousands separator; until set, the system locale's, or the one that is not the decimal
// separator of "." and "," when the locale has none.
QChar ThousandSeparator();
void SetThousandSeparator(QChar separator);

// The general number format: 15 significant digits, no thousands separators, trailing zeros
// dropped; exponent form ("1E15", "1,5E-6") from fifteen integer digits on and below 0.00001.
QString FloatToStr(long double value);

// The short date format of the regional settings; "dd/MM/yyyy" (the suite's own) on a workstation
// without any (the C locale), whose "d MMM yyyy" would print English month names.
QString ShortDateFormat();

} // namespace morvik
