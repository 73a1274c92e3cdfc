#pragma once
// The files the CTest fixtures make (tests/fixtures): the generated whisper model and the synthesised
// speech sample, found through the environment variables the test's CMake sets.

#include <filesystem>

#include <QByteArray>

namespace pelm::testing {

// The path in `variable`; throws when it is not set (the test was not run through ctest).
std::filesystem::path fixtureFile(const char* variable);

// The samples of a 16 kHz mono 16-bit PCM WAV file, as the little-endian bytes capture delivers. Throws
// std::runtime_error for any other file.
QByteArray readSpeechPcm(const std::filesystem::path& wav);

}  // namespace pelm::testing
