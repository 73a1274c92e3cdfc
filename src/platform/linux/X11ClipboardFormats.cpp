/*
 * Filters what another clipboard owner offers down to what is worth reading, and lists the forms
 * in which a text of ours goes out. Saving works in two steps: one picture format is settled
 * first, then the offered names are copied in order against that choice. Offering encodes the text
 * and labels each target with the type its data really has. Neither direction talks to the X
 * server.
 */
#include "platform/linux/X11ClipboardFormats.h"

#include <algorithm>
#include <array>

namespace pelm {

namespace {

bool isProtocolTarget(const QString& target) {
    static const std::array<QLatin1String, 10> protocol{
        QLatin1String("TARGETS"),         QLatin1String("TIMESTAMP"), QLatin1String("MULTIPLE"),
        QLatin1String("SAVE_TARGETS"),    QLatin1String("DELETE"),    QLatin1String("INSERT_SELECTION"),
        QLatin1String("INSERT_PROPERTY"), QLatin1String("PIXMAP"),    QLatin1String("BITMAP"),
        QLatin1String("DRAWABLE")};
    return std::find(protocol.begin(), protocol.end(), target) != protocol.end() ||
           target == QLatin1String("application/x-qt-image");
}

bool isPicture(const QString& target) {
    return target.startsWith(QLatin1String("image/"));
}

}  // namespace

QStringList targetsWorthSaving(const QStringList& offered) {
    const QString png = QStringLiteral("image/png");
    const auto firstPicture = std::find_if(offered.begin(), offered.end(), isPicture);
    // From image/bmp, image/png, image/jpeg this keeps image/png; from image/bmp, image/jpeg it
    // keeps image/bmp. With no picture offered it stays empty.
    const QString keptPicture = offered.contains(png)           ? png
                                : firstPicture != offered.end() ? *firstPicture
                                                                : QString();
    QStringList kept;
    for (const QString& target : offered) {
        // A name offered twice is kept once, so its data is not fetched twice.
        if (isProtocolTarget(target) || kept.contains(target) ||
            (isPicture(target) && target != keptPicture)) {
            continue;
        }
        kept.append(target);
    }
    return kept;
}

std::vector<TextTarget> textTargets(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    const QString utf8Type = QStringLiteral("UTF8_STRING");
    // TEXT lets the owner choose the encoding, so its data is labelled UTF8_STRING. STRING holds
    // Latin-1, which loses characters such as the euro sign.
    return {{utf8Type, utf8Type, utf8},
            {QStringLiteral("text/plain;charset=utf-8"), QStringLiteral("text/plain;charset=utf-8"), utf8},
            {QStringLiteral("text/plain"), QStringLiteral("text/plain"), utf8},
            {QStringLiteral("TEXT"), utf8Type, utf8},
            {QStringLiteral("STRING"), QStringLiteral("STRING"), text.toLatin1()}};
}

}  // namespace pelm
