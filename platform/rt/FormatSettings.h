#pragma once
// The workstation's number format: the decimal separator of its regional settings and the
// general number text built with it.
#include <QChar>
#include <QString>

namespace morvik {

// The decimal separator; until set, the one of the system locale.
QChar DecimalSeparator();
void SetDecimalSeparator(QChar separator);

// The general number format: 15 significant digits, no thousands separators, trailing zeros
// dropped; exponent form ("1E15", "1,5E-6") from fifteen integer digits on and below 0.00001.
QString FloatToStr(long double value);

} // namespace morvik
