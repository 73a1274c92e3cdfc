#include "whisper/WhisperParameters.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include <sched.h>

namespace pelm {
namespace {

// ggml's OpenMP threads sleep as soon as they have nothing to do. By default they spin for milliseconds
// first, at every one of the thousands of waits of a transcription: beside other busy programs the
// spinning takes the processors from the threads with work, and a dictation takes ten times as long.
// libgomp reads the policy once, when it starts; it is linked statically (PelmWhisper.cmake) so that
// this prioritised constructor runs first. A policy the user set is kept.
__attribute__((constructor(101))) void makeOpenMpThreadsWaitPassively() {
    ::setenv("OMP_WAIT_POLICY", "passive", 0);
}

}  // namespace

int activeProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        return std::max(CPU_COUNT(&set), 1);
    }
    return std::max(static_cast<int>(std::thread::hardware_concurrency()), 1);
}

int whisperThreadCount(int activeProcessors) {
    return std::clamp(activeProcessors - 2, 1, 8);
}

whisper_context_params whisperContextParams(bool useGpu) {
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = useGpu;
    params.flash_attn = useGpu;
    params.gpu_device = 0;
    params.dtw_token_timestamps = false;
    params.dtw_aheads_preset = WHISPER_AHEADS_NONE;
    params.dtw_n_top = -1;
    params.dtw_aheads = {0, nullptr};
    params.dtw_mem_size = 128 * 1024 * 1024;
    return params;
}

whisper_full_params whisperFullParams(int threads, const char* language) {
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);

    // What the on-device engine asks for.
    params.n_threads = threads;
    params.translate = false;
    params.no_context = true;
    params.single_segment = false;
    params.print_special = false;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.offset_ms = 0;
    params.language = language;

    // whisper.cpp 1.9.1's greedy defaults, stated so that no other release can move them.
    params.n_max_text_ctx = 16384;
    params.duration_ms = 0;
    params.no_timestamps = false;
    params.token_timestamps = false;
    params.thold_pt = 0.01f;
    params.thold_ptsum = 0.01f;
    params.max_len = 0;
    params.split_on_word = false;
    params.max_tokens = 0;
    params.debug_mode = false;
    params.audio_ctx = 0;
    params.tdrz_enable = false;
    params.suppress_regex = nullptr;
    params.initial_prompt = nullptr;
    params.carry_initial_prompt = false;
    params.prompt_tokens = nullptr;
    params.prompt_n_tokens = 0;
    params.detect_language = false;
    params.suppress_blank = true;
    params.suppress_nst = false;
    params.temperature = 0.0f;
    params.max_initial_ts = 1.0f;
    params.length_penalty = -1.0f;
    params.temperature_inc = 0.2f;
    params.entropy_thold = 2.4f;
    params.logprob_thold = -1.0f;
    params.no_speech_thold = 0.6f;
    params.greedy.best_of = 5;
    params.grammar_rules = nullptr;
    params.n_grammar_rules = 0;
    params.i_start_rule = 0;
    params.grammar_penalty = 100.0f;
    params.vad = false;
    params.vad_model_path = nullptr;

    // No callbacks but the abort callback, which the caller installs.
    params.new_segment_callback = nullptr;
    params.new_segment_callback_user_data = nullptr;
    params.progress_callback = nullptr;
    params.progress_callback_user_data = nullptr;
    params.encoder_begin_callback = nullptr;
    params.encoder_begin_callback_user_data = nullptr;
    params.abort_callback = nullptr;
    params.abort_callback_user_data = nullptr;
    params.logits_filter_callback = nullptr;
    params.logits_filter_callback_user_data = nullptr;
    return params;
}

}  // namespace pelm
