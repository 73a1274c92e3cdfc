#pragma once
// How Pelm calls whisper.cpp: the parameters of loading a model and of one full transcription.
//
// Pelm is built against whisper.cpp 1.9.1 and no other release (the build checks it). The parameter
// structs travel by value, and releases have changed their defaults (flash attention was off before
// 1.8, the voice-activity and carried-prompt fields are new), so every field that shapes loading or the
// result is set here explicitly: to what the on-device engine asks for, and otherwise to 1.9.1's own
// greedy default.

#include <string_view>

#include <whisper.h>

namespace pelm {

inline constexpr std::string_view kWhisperVersion = "1.9.1";

// The processors this process may run on (its CPU affinity), at least 1.
int activeProcessorCount();

// Threads for one transcription: two processors fewer than there are, at least 1 and at most 8.
int whisperThreadCount(int activeProcessors);

// Loading a model: on the GPU with flash attention, or on the CPU only (both off).
whisper_context_params whisperContextParams(bool useGpu);

// One transcription with the greedy strategy: `threads` threads, no translation, no context from an
// earlier run, segments as whisper.cpp cuts them, nothing printed, from the start of the audio, in
// `language` ("en"), or with the language detected when it is null. `language` must outlive the call.
whisper_full_params whisperFullParams(int threads, const char* language);

}  // namespace pelm
