/*
 * Turns a failed exchange into an error value and one readable text. The named factories choose
 * the kind; all but the bad-status one store 0 as the status. The text is rendered once, during
 * construction, so what() can hand out a pointer that stays valid as long as the object is
 * unchanged.
 */
#include "byok/BYOKLLMError.h"

#include <QTextBoundaryFinder>

namespace pelm {
namespace {

constexpr int kQuotedBodyCharacters = 200;

// The first `count` user-perceived characters of `text`.
QString firstCharacters(const QString& text, int count) {
    // A letter or emoji made of several code units counts as one, so the cut cannot split it.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int seen = 0;
    while (seen < count && finder.toNextBoundary() != -1) {
        ++seen;
    }
    // A three-letter text with a count of 200 stops at seen = 3 and comes back whole; the finder
    // has then run off the end.
    return seen < count ? text : text.left(finder.position());
}

}  // namespace

// what_ is declared last and therefore initialized last: description() reads the three members
// before it.
BYOKLLMError::BYOKLLMError(Kind kind, int status, QString text)
    : kind_(kind), status_(status), text_(std::move(text)), what_(description().toStdString()) {}

BYOKLLMError BYOKLLMError::badStatus(int status, QString body) {
    return BYOKLLMError(Kind::badStatus, status, std::move(body));
}
BYOKLLMError BYOKLLMError::transport(QString reason) {
    return BYOKLLMError(Kind::transport, 0, std::move(reason));
}
BYOKLLMError BYOKLLMError::emptyResponse() {
    return BYOKLLMError(Kind::emptyResponse, 0, {});
}
BYOKLLMError BYOKLLMError::malformedResponse() {
    return BYOKLLMError(Kind::malformedResponse, 0, {});
}
BYOKLLMError BYOKLLMError::truncatedResponse() {
    return BYOKLLMError(Kind::truncatedResponse, 0, {});
}

QString BYOKLLMError::description() const {
    switch (kind_) {
        case Kind::badStatus:
            // The body is left out here and for 429; detail() still returns it.
            if (status_ == 401 || status_ == 403) {
                return QStringLiteral("Key rejected (%1)").arg(status_);
            }
            if (status_ == 429) {
                return QStringLiteral("Rate limited / quota exceeded");
            }
            return QStringLiteral("Provider error %1: ").arg(status_) +
                   firstCharacters(text_, kQuotedBodyCharacters);
        case Kind::transport:
            return QStringLiteral("Network error: ") + text_;
        case Kind::emptyResponse:
            return QStringLiteral("Empty response from provider");
        case Kind::malformedResponse:
            return QStringLiteral("Malformed response from provider");
        case Kind::truncatedResponse:
            return QStringLiteral("Response from provider was cut off");
    }
    return {};
}

}  // namespace pelm
