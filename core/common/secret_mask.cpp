#include "core/common/secret_mask.h"

#include <QRegularExpression>
#include <QString>

#include <functional>

#include "core/common/utf8_text.h"

namespace roomcore {
namespace {

const QString kNames =
    QString::fromLatin1(kSecretNames.data(), static_cast<int>(kSecretNames.size()));

// A quoted name (plain or with escaped quotes), a colon, then its value: a text in the same quotes
// (ending at the first such quote not preceded by a backslash), a bracketed map or list, or a bare
// word.
const QRegularExpression& quoted_entry() {
    static const QRegularExpression re(
        QStringLiteral(R"((?<q>\\*["'])(?<name>%1)\k<q>\s*:\s*)"
                       R"((?:\k<q>(?:(?:\\.|[^\\])*?[^\\])?\k<q>|(?<obj>\{(?:[^{}]++|(?&obj))*\})|)"
                       R"((?<arr>\[(?:[^\[\]]++|(?&arr))*\])|[^,}\]\s|]+))")
            .arg(kNames),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

// The platform login cookie, whose value holds "&" and "=" itself: everything up to ";" or a quote.
const QRegularExpression& cookie_pair() {
    static const QRegularExpression re(QStringLiteral(R"((?<![\w])KuGoo=[^;\s'"\\|]*)"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

// A form or query pair name=value.
const QRegularExpression& form_pair() {
    static const QRegularExpression re(
        QStringLiteral(R"((?<![\w])(?<name>%1)=[^&;\s'"\\,|]*)").arg(kNames),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

// A mobile number as a quoted map entry (text or bare number) or as a form pair.
const QRegularExpression& quoted_mobile() {
    static const QRegularExpression re(
        QStringLiteral(
            R"((?<q>\\*["'])mobile\k<q>\s*:\s*(?:\k<q>(?<v>[^'"\\]*)\k<q>|(?<n>[^,}\]\s|]+)))"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression& form_mobile() {
    static const QRegularExpression re(QStringLiteral(R"((?<![\w])mobile=(?<v>[^&;\s'"\\,|]*))"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

QString mask_matches(const QString& text, const QRegularExpression& re,
                     const std::function<QString(const QRegularExpressionMatch&)>& replacement) {
    QString result;
    int last = 0;
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        result += text.mid(last, match.capturedStart() - last);
        result += replacement(match);
        last = match.capturedEnd();
    }
    result += text.mid(last);
    return result;
}

QString masked_mobile(const QString& value) {
    return QString::fromStdString(mask_mobile(value.toStdString()));
}

}  // namespace

std::string mask_mobile(std::string_view mobile) {
    std::string shown = kSecretMask;
    // Characters, not bytes: a cut inside a character would leave bytes that are not UTF-8.
    const std::size_t length = utf8_length(mobile);
    if (length > 4)
        shown.append(mobile.substr(utf8_prefix(mobile, length - 4).size()));
    return shown;
}

std::string mask_secrets(std::string_view text) {
    QString masked = QString::fromUtf8(text.data(), static_cast<int>(text.size()));
    const QString mask = QString::fromLatin1(kSecretMask);
    masked = mask_matches(masked, quoted_entry(), [&](const QRegularExpressionMatch& m) {
        const QString quote = m.captured(QStringLiteral("q"));
        return quote + m.captured(QStringLiteral("name")) + quote + QStringLiteral(": ") + quote +
               mask + quote;
    });
    masked = mask_matches(masked, cookie_pair(), [&](const QRegularExpressionMatch&) {
        return QStringLiteral("KuGoo=") + mask;
    });
    masked = mask_matches(masked, form_pair(), [&](const QRegularExpressionMatch& m) {
        return m.captured(QStringLiteral("name")) + QStringLiteral("=") + mask;
    });
    masked = mask_matches(masked, quoted_mobile(), [&](const QRegularExpressionMatch& m) {
        const QString quote = m.captured(QStringLiteral("q"));
        // Only one of the two alternatives took part in the match; the other is empty.
        const QString value = m.captured(QStringLiteral("v")) + m.captured(QStringLiteral("n"));
        return quote + QStringLiteral("mobile") + quote + QStringLiteral(": ") + quote +
               masked_mobile(value) + quote;
    });
    masked = mask_matches(masked, form_mobile(), [&](const QRegularExpressionMatch& m) {
        return QStringLiteral("mobile=") + masked_mobile(m.captured(QStringLiteral("v")));
    });
    return masked.toStdString();
}

}  // namespace roomcore
