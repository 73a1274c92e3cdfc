#pragma once
// WebAuthSession: an OAuth sign-in on a web page, the way an installed application does it. The page is
// shown to the user (on Linux in their own browser), and the sign-in ends when the page redirects to an
// address with the application's own URL scheme, which is handed back here.
//
// start() shows the page and answers an Attempt, or null when the page could not be shown (the backend
// logs why). The attempt's completion() waits for the redirect and answers its URL. It answers an error
// instead when the user cancels (the stop token: a Cancel button), when the backend's time limit passes,
// or when a newer start() replaces the attempt; all of these carry kWebAuthCanceledCode, as closing the
// sign-in window would. One attempt waits at a time. Main thread only; the session outlives its attempts.

#include <memory>
#include <optional>
#include <stop_token>

#include <QCoroTask>
#include <QString>
#include <QUrl>

namespace pelm {

inline constexpr const char* kWebAuthErrorDomain = "com.pelm.app.WebAuthSession";
inline constexpr int kWebAuthCanceledCode = 1;

struct WebAuthError {
    QString domain = QString::fromLatin1(kWebAuthErrorDomain);
    int code = kWebAuthCanceledCode;
    QString description;  // for the user, e.g. "The sign-in was cancelled."
};

// Either the redirect's address or an error; neither when the session ended without an address.
struct WebAuthOutcome {
    std::optional<QUrl> callback;
    std::optional<WebAuthError> error;
};

class WebAuthSession {
public:
    class Attempt {
    public:
        virtual ~Attempt() = default;  // destroying an attempt abandons it
        virtual QCoro::Task<WebAuthOutcome> completion(std::stop_token stop) = 0;
    };

    virtual ~WebAuthSession() = default;

    // `callbackScheme`: the URL scheme of the redirect that ends the sign-in.
    virtual std::unique_ptr<Attempt> start(const QUrl& page, const QString& callbackScheme) = 0;
};

}  // namespace pelm
