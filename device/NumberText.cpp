/*
 * Formats a double as fixed or general text, then rewrites it with the user's decimal separator if
 * asked.
 */
#include "device/NumberText.h"

#include <QLocale>

#include "platform/Locale.h"

namespace zlt::devicetext {

QString DoubleToString(double value, int precision, bool localise) {
    if (precision < 0) precision = 5;
    if (precision > 8) precision = 8;
    QString text;
    if (value < 1e-8 || value > 1e8) {
        text = QString::asprintf("%#.*g", precision, value);
        // At precision 3, -1234.5 first gives -1.23e+03 and is therefore printed again as
        // -1234.500000.
        if (text.contains(u'e')) text = QString::asprintf("%#.10g", value);
    } else {
        text = QString::asprintf("%#.*f", precision, value);
    }
    // The letter n catches nan and inf, which have no decimals to localise.
    if (!localise || text.isEmpty() || text.contains(u'e') || text.contains(u'n') || text.contains(u'N'))
        return text;
    bool ok = false;
    const double parsed = text.toDouble(&ok);
    if (!ok) return text;
    QLocale locale = userLocale();
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(parsed, 'f', precision);
}

}  // namespace zlt::devicetext
