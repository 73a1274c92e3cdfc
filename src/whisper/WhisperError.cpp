/*
 * Turns the error's kind into a fixed string literal, so what() allocates nothing; the numeric
 * code stays out of the text.
 */
#include "whisper/WhisperError.h"

namespace pelm {

const char* WhisperError::what() const noexcept {
    switch (kind_) {
        case Kind::couldNotInitializeContext:
            return "could not initialize the whisper context";
        case Kind::transcriptionFailed:
            return "whisper_full failed";
    }
    return "whisper error";
}

}  // namespace pelm
