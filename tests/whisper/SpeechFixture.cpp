/*
 * Locates test inputs through environment variables and extracts the raw samples from a WAV file.
 * The reader loads the whole file, checks the RIFF and WAVE marks, then walks the chunks until it
 * meets the data. Every number is read through one bounds-checked helper, so a file cut inside a
 * field throws instead of being read past its end. Problems surface as std::runtime_error.
 */
#include "SpeechFixture.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

#include <QFile>
#include <QtEndian>

namespace pelm::testing {
namespace {

template <typename T>
T littleEndianAt(const QByteArray& bytes, qsizetype offset) {
    if (offset < 0 || offset + static_cast<qsizetype>(sizeof(T)) > bytes.size()) {
        throw std::runtime_error("truncated WAV file");
    }
    return qFromLittleEndian<T>(bytes.constData() + offset);
}

}  // namespace

std::filesystem::path fixtureFile(const char* variable) {
    const char* path = std::getenv(variable);
    if (path == nullptr || *path == '\0') {
        throw std::runtime_error(std::string(variable) + " is not set: run this test through ctest");
    }
    return path;
}

QByteArray readSpeechPcm(const std::filesystem::path& wav) {
    QFile file(QString::fromStdString(wav.string()));
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("cannot read " + wav.string());
    }
    const QByteArray bytes = file.readAll();
    if (!bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE") {
        throw std::runtime_error(wav.string() + " is not a WAV file");
    }
    bool formatChecked = false;
    // Chunks start after the 12-byte RIFF header, each with a 4-byte id and a 4-byte size; unknown
    // ones are skipped.
    for (qsizetype chunk = 12; chunk + 8 <= bytes.size();) {
        const auto size = static_cast<qsizetype>(littleEndianAt<std::uint32_t>(bytes, chunk + 4));
        const qsizetype body = chunk + 8;
        const QByteArray id = bytes.mid(chunk, 4);
        if (id == "fmt ") {
            if (littleEndianAt<std::uint16_t>(bytes, body) != 1 ||
                littleEndianAt<std::uint16_t>(bytes, body + 2) != 1 ||
                littleEndianAt<std::uint32_t>(bytes, body + 4) != 16000 ||
                littleEndianAt<std::uint16_t>(bytes, body + 14) != 16) {
                throw std::runtime_error(wav.string() + " is not 16 kHz mono 16-bit PCM");
            }
            formatChecked = true;
        } else if (id == "data" && formatChecked) {
            return bytes.mid(body, size);
        }
        // A 3-byte body takes up 4 bytes; without the extra one, the next id would be read one
        // byte early.
        chunk = body + size + (size % 2);  // chunks are padded to even sizes
    }
    throw std::runtime_error(wav.string() + " has no PCM data");
}

}  // namespace pelm::testing
