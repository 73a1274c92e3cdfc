#pragma once
// The own-key engine's error: thrown by the language-model clients for every failure of an exchange, and
// as a transport error by the speech-to-text clients' start(). It renders itself as a readable text.

#include <exception>
#include <string>

#include <QString>

namespace pelm {

class BYOKLLMError : public std::exception {
public:
    enum class Kind { badStatus, transport, emptyResponse, malformedResponse, truncatedResponse };

    static BYOKLLMError badStatus(int status, QString body);
    static BYOKLLMError transport(QString reason);
    static BYOKLLMError emptyResponse();
    static BYOKLLMError malformedResponse();
    // The provider stopped at its length limit: the text would be inserted cut short.
    static BYOKLLMError truncatedResponse();

    Kind kind() const noexcept { return kind_; }
    int status() const noexcept { return status_; }
    const QString& detail() const noexcept { return text_; }  // badStatus: the body; transport: the reason

    // The text shown to the user.
    QString description() const;
    const char* what() const noexcept override { return what_.c_str(); }

private:
    BYOKLLMError(Kind kind, int status, QString text);

    Kind kind_;
    int status_;
    QString text_;
    std::string what_;
};

}  // namespace pelm
