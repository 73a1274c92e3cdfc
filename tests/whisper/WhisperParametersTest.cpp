// How whisper.cpp is called: the thread count, the loading attempts, and the transcription parameters,
// which must be the library's greedy defaults but for what the on-device engine changes.
#include <cstdio>
#include <cstring>
#include <string>

#include <gmock/gmock.h>
#include <omp.h>
#include <unistd.h>

#include "whisper/WhisperParameters.h"

namespace pelm {
namespace {

// What the OpenMP runtime settled on when it started, as omp_display_env writes it to stderr.
std::string openMpSettings() {
    // Anything already buffered has to reach the real stderr first, or it would end up in the
    // captured text.
    std::fflush(stderr);
    std::FILE* captured = std::tmpfile();
    // Keeps a second descriptor for the original stderr, since the dup2 below replaces it.
    // Redirecting at descriptor level also catches output written by the OpenMP runtime rather
    // than by this code.
    const int savedStderr = ::dup(STDERR_FILENO);
    ::dup2(::fileno(captured), STDERR_FILENO);
    // A non-zero argument asks for the verbose listing, which adds vendor-specific variables such
    // as GOMP_SPINCOUNT.
    omp_display_env(1);
    // Must come before stderr is restored: text still buffered would otherwise go to the terminal
    // and be absent from the result.
    std::fflush(stderr);
    ::dup2(savedStderr, STDERR_FILENO);
    ::close(savedStderr);
    std::string settings;
    // The redirected descriptor shares its file offset with this stream, so after the writes the
    // position is at the end and reading would yield nothing.
    std::rewind(captured);
    // The character is held as an int so that EOF stays distinct from a 0xff byte.
    for (int c = std::fgetc(captured); c != EOF; c = std::fgetc(captured)) {
        settings += static_cast<char>(c);
    }
    std::fclose(captured);
    return settings;
}

// Spinning idle threads take the processors a busy machine has left from the threads with work.
TEST(WhisperParameters, OpenMpThreadsSleepWhenIdleInsteadOfSpinning) {
    const std::string settings = openMpSettings();
    // The match includes libgomp's own spacing and quotes, so another OpenMP runtime's listing may
    // not satisfy it.
    EXPECT_THAT(settings, testing::HasSubstr("OMP_WAIT_POLICY = 'PASSIVE'"));
    EXPECT_THAT(settings, testing::HasSubstr("GOMP_SPINCOUNT = '0'"));
}

TEST(WhisperParameters, UseTwoProcessorsFewerThanThereAreBetweenOneAndEight) {
    // The expected value is processors - 2, held between 1 and 8: 1 gives -1 and is raised to 1, 4
    // gives 2, 10 gives exactly 8, and 16 gives 14 and is cut to 8.
    const std::pair<int, int> cases[] = {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {8, 6}, {10, 8}, {16, 8}, {128, 8}};
    for (const auto& [processors, threads] : cases) {
        EXPECT_EQ(whisperThreadCount(processors), threads) << processors << " processors";
    }
    // The real count depends on the machine running the test, so only its lower bound can be
    // checked.
    EXPECT_GE(activeProcessorCount(), 1);
}

TEST(WhisperParameters, LoadFirstOnTheGpuWithFlashAttentionThenOnTheCpuOnly) {
    const whisper_context_params gpu = whisperContextParams(true);
    EXPECT_TRUE(gpu.use_gpu);
    EXPECT_TRUE(gpu.flash_attn);
    const whisper_context_params cpu = whisperContextParams(false);
    EXPECT_FALSE(cpu.use_gpu);
    EXPECT_FALSE(cpu.flash_attn);

    // Read from the linked library at run time, so both attempts may differ from it only in the
    // two flags checked above.
    const whisper_context_params defaults = whisper_context_default_params();
    for (const auto& params : {gpu, cpu}) {
        EXPECT_EQ(params.gpu_device, defaults.gpu_device);
        EXPECT_EQ(params.dtw_token_timestamps, defaults.dtw_token_timestamps);
        EXPECT_EQ(params.dtw_aheads_preset, defaults.dtw_aheads_preset);
        EXPECT_EQ(params.dtw_n_top, defaults.dtw_n_top);
        EXPECT_EQ(params.dtw_aheads.n_heads, defaults.dtw_aheads.n_heads);
        EXPECT_EQ(params.dtw_aheads.heads, defaults.dtw_aheads.heads);
        EXPECT_EQ(params.dtw_mem_size, defaults.dtw_mem_size);
    }
}

TEST(WhisperParameters, ChangeWhatTheEngineAsksForOfTheGreedyDefaults) {
    const whisper_full_params params = whisperFullParams(3, "en");
    EXPECT_EQ(params.strategy, WHISPER_SAMPLING_GREEDY);
    EXPECT_EQ(params.n_threads, 3);
    EXPECT_FALSE(params.translate);
    // Text from an earlier transcription must not become the decoder's prompt for the next one.
    EXPECT_TRUE(params.no_context);
    EXPECT_FALSE(params.single_segment);
    EXPECT_FALSE(params.print_special);
    EXPECT_FALSE(params.print_progress);
    EXPECT_FALSE(params.print_realtime);
    EXPECT_FALSE(params.print_timestamps);
    EXPECT_EQ(params.offset_ms, 0);
    EXPECT_STREQ(params.language, "en");
    // A null language has to pass through as null, which whisper.cpp takes as a request to detect
    // the language.
    EXPECT_EQ(whisperFullParams(1, nullptr).language, nullptr);
    EXPECT_EQ(params.abort_callback, nullptr);
}

// The explicit values are 1.9.1's own: against the pinned library they change nothing else.
TEST(WhisperParameters, KeepEveryOtherFieldAtTheLibrarysGreedyDefault) {
    // A mismatch here does not stop the test, so the comparisons below still show which defaults
    // moved with the version.
    EXPECT_STREQ(whisper_version(), std::string(kWhisperVersion).c_str());
    const whisper_full_params ours = whisperFullParams(3, "en");
    // The strategy passed here decides the defaults returned, so it has to be the one
    // whisperFullParams uses.
    const whisper_full_params library = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    EXPECT_EQ(ours.n_max_text_ctx, library.n_max_text_ctx);
    EXPECT_EQ(ours.duration_ms, library.duration_ms);
    EXPECT_EQ(ours.no_timestamps, library.no_timestamps);
    EXPECT_EQ(ours.token_timestamps, library.token_timestamps);
    // Floats are compared exactly, which works because values are set, not computed; even a
    // rounding difference would fail.
    EXPECT_EQ(ours.thold_pt, library.thold_pt);
    EXPECT_EQ(ours.thold_ptsum, library.thold_ptsum);
    EXPECT_EQ(ours.max_len, library.max_len);
    EXPECT_EQ(ours.split_on_word, library.split_on_word);
    EXPECT_EQ(ours.max_tokens, library.max_tokens);
    EXPECT_EQ(ours.debug_mode, library.debug_mode);
    EXPECT_EQ(ours.audio_ctx, library.audio_ctx);
    EXPECT_EQ(ours.tdrz_enable, library.tdrz_enable);
    // EXPECT_EQ on pointers compares addresses, not text, so an equal string stored elsewhere
    // would fail.
    EXPECT_EQ(ours.suppress_regex, library.suppress_regex);
    EXPECT_EQ(ours.initial_prompt, library.initial_prompt);
    EXPECT_EQ(ours.carry_initial_prompt, library.carry_initial_prompt);
    EXPECT_EQ(ours.prompt_tokens, library.prompt_tokens);
    EXPECT_EQ(ours.prompt_n_tokens, library.prompt_n_tokens);
    // Unlike a null language, this flag makes whisper_full stop once it has detected the language,
    // without transcribing.
    EXPECT_EQ(ours.detect_language, library.detect_language);
    EXPECT_EQ(ours.suppress_blank, library.suppress_blank);
    EXPECT_EQ(ours.suppress_nst, library.suppress_nst);
    EXPECT_EQ(ours.temperature, library.temperature);
    EXPECT_EQ(ours.max_initial_ts, library.max_initial_ts);
    EXPECT_EQ(ours.length_penalty, library.length_penalty);
    // The step by which decoding is retried at a higher temperature when a result fails the
    // entropy or log-probability threshold.
    EXPECT_EQ(ours.temperature_inc, library.temperature_inc);
    EXPECT_EQ(ours.entropy_thold, library.entropy_thold);
    EXPECT_EQ(ours.logprob_thold, library.logprob_thold);
    EXPECT_EQ(ours.no_speech_thold, library.no_speech_thold);
    EXPECT_EQ(ours.greedy.best_of, library.greedy.best_of);
    EXPECT_EQ(ours.beam_search.beam_size, library.beam_search.beam_size);
    EXPECT_EQ(ours.grammar_rules, library.grammar_rules);
    EXPECT_EQ(ours.n_grammar_rules, library.n_grammar_rules);
    EXPECT_EQ(ours.i_start_rule, library.i_start_rule);
    EXPECT_EQ(ours.grammar_penalty, library.grammar_penalty);
    EXPECT_EQ(ours.vad, library.vad);
    EXPECT_EQ(ours.vad_model_path, library.vad_model_path);
    EXPECT_EQ(ours.new_segment_callback, library.new_segment_callback);
    EXPECT_EQ(ours.progress_callback, library.progress_callback);
    EXPECT_EQ(ours.encoder_begin_callback, library.encoder_begin_callback);
    EXPECT_EQ(ours.logits_filter_callback, library.logits_filter_callback);
}

}  // namespace
}  // namespace pelm
