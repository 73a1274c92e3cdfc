#pragma once
// What the capture tells the user when it cannot have the microphone or loses it: one short sentence
// each, short enough for the status bubble's error pill. The technical reason goes to the log
// (CaptureError::detail()).

#include <array>
#include <string_view>

namespace pelm::captureMessages {

inline constexpr std::string_view kMicrophoneLost = "Microphone lost — reconnect it";
inline constexpr std::string_view kNoMicrophone = "No microphone — plug one in";
inline constexpr std::string_view kSoundServerStopped = "The sound server stopped";
inline constexpr std::string_view kNoSoundServer = "No sound server is running";
inline constexpr std::string_view kMicrophoneUnavailable = "The microphone can't be opened";
inline constexpr std::string_view kMicrophoneUnusable = "This microphone can't be used";

inline constexpr std::array kAll{kMicrophoneLost, kNoMicrophone,          kSoundServerStopped,
                                 kNoSoundServer,  kMicrophoneUnavailable, kMicrophoneUnusable};

}  // namespace pelm::captureMessages
