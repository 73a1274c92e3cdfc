#pragma once
// Why a model download did not install the model. The texts are for the log: the controller shows the
// user a message of its own. Failures of the file system come as std::filesystem::filesystem_error.

#include <stdexcept>

#include <QString>

namespace pelm {

class WhisperModelStoreError : public std::runtime_error {
public:
    enum class Kind {
        badResponse,     // the server answered with an HTTP status outside 200 ... 299
        downloadFailed,  // the transfer failed, stalled, was cancelled or ended before the announced length
        invalidModel,    // what arrived is not a whole whisper model file (an error page, another kind
                         // of file, a model cut short by a server that announced no length)
    };

    static WhisperModelStoreError badResponse(int status);
    static WhisperModelStoreError downloadFailed(const QString& description);
    static WhisperModelStoreError invalidModel(const QString& reason);

    Kind kind() const noexcept { return kind_; }
    // The HTTP status of badResponse; 0 otherwise.
    int status() const noexcept { return status_; }
    // What went wrong, in words (for badResponse: "HTTP <status>").
    const QString& description() const noexcept { return description_; }

private:
    WhisperModelStoreError(Kind kind, int status, const QString& description);

    Kind kind_;
    int status_;
    QString description_;
};

}  // namespace pelm
