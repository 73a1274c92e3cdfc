#pragma once
// Checks that a file is a whole whisper.cpp model before anything loads or installs it. whisper.cpp
// trusts every number in the file: some wrong ones abort or crash the whole process inside ggml, and a
// file cut short after (or inside) its last tensor loads as if it were whole. So every model is walked
// first: the ggml magic and the eleven dimensions, the mel filters, the vocabulary, then each tensor's
// header (rank, name, weight type, extents), with its data skipped by its size. The walk bounds every
// count and length by what is left of the file, takes only the tensors whisper.cpp makes for the model's
// dimensions, each once, with the extents and a type of the size its loader derives from them (it
// refuses any other only after allocating every weight, which it then never frees), and must end
// exactly at the file's end after all of them. Tensor data is never read, so a large model is checked in
// milliseconds.

#include <filesystem>
#include <optional>

#include <QByteArrayView>
#include <QString>

namespace pelm {

// The magic and the dimensions: 12 little-endian 32-bit numbers.
inline constexpr qsizetype kModelHeaderSize = 48;

// Why `start` (the file's first kModelHeaderSize bytes or more) is not the start of a whisper model, or
// nothing when it is. Lets a download give up on an error page as soon as its first bytes arrive.
std::optional<QString> modelHeaderProblem(QByteArrayView start);

// Why the model file at `path` is not a whole whisper model (including: it is missing, unreadable or not
// a regular file), or nothing when it is. Blocking: call it on a worker.
std::optional<QString> modelFileProblem(const std::filesystem::path& path);

// The same check over a model's bytes in memory.
std::optional<QString> modelBytesProblem(QByteArrayView bytes);

}  // namespace pelm
