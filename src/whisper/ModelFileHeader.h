#pragma once
// Recognises the start of a whisper.cpp model file: the ggml magic and the eleven numbers of the model's
// dimensions that follow it. A download is installed only when its first bytes pass, so that an error
// page served with status 200, or another kind of file, never takes a model's place (whisper.cpp itself
// trusts these numbers, and aborts the whole process on some wrong ones).

#include <optional>

#include <QByteArrayView>
#include <QString>

namespace pelm {

// The magic and the dimensions: 12 little-endian 32-bit numbers.
inline constexpr qsizetype kModelHeaderSize = 48;

// Why `start` (the file's first kModelHeaderSize bytes or more) is not the start of a whisper model, or
// nothing when it is.
std::optional<QString> modelHeaderProblem(QByteArrayView start);

}  // namespace pelm
