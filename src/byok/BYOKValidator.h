#pragma once
// Tests a key against the provider's live service before the user relies on it. Every outcome is a
// Result with a reason the user can read; nothing is thrown or logged. Main thread; `http` must outlive
// the validator's calls.

#include <QCoroTask>
#include <QString>

#include "byok/BYOKEndpoints.h"
#include "byok/ProviderHttp.h"
#include "storage/OwnKeyProviders.h"

namespace pelm {

class BYOKValidator {
public:
    class Result {
    public:
        static Result ok() { return Result(true, {}); }
        static Result invalid(QString reason) { return Result(false, std::move(reason)); }
        bool isOk() const noexcept { return ok_; }
        const QString& reason() const noexcept { return reason_; }
        friend bool operator==(const Result&, const Result&) = default;

    private:
        Result(bool ok, QString reason) : ok_(ok), reason_(std::move(reason)) {}
        bool ok_;
        QString reason_;
    };

    BYOKValidator(ProviderHttp& http, BYOKEndpoints endpoints);

    [[nodiscard]] QCoro::Task<Result> validateSTT(BYOKSTTProvider provider, QString model, QString key);
    [[nodiscard]] QCoro::Task<Result> validateLLM(BYOKLLMProvider provider, QString model, QString key);

private:
    QCoro::Task<Result> probe(ProviderRequest request, QString provider);
    QCoro::Task<Result> validateElevenLabsRealtime(QString model, QString key);

    ProviderHttp& http_;
    BYOKEndpoints endpoints_;
};

// Printing for test failures.
void PrintTo(const BYOKValidator::Result& result, std::ostream* out);

}  // namespace pelm
