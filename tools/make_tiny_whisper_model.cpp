// make_tiny_whisper_model --out FILE [--state N] [--heads N] [--layers N] [--vocab N] [--mels N] [--seed N]
//
// Writes a whisper model with random weights in the ggml file format whisper.cpp loads, so tests can
// run the on-device engine without downloading a real model. It loads and transcribes like a real one,
// but what it transcribes is noise. The same options always give the same bytes.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "HalfFloat.h"

namespace {

// whisper.cpp pads every input to 30 s: 3000 mel frames, halved by the second convolution.
constexpr std::int32_t kAudioContext = 1500;
constexpr std::int32_t kTextContext = 448;
// Bins of the 400-point FFT the mel filters apply to.
constexpr std::int32_t kFftBins = 201;
// The loader numbers the special tokens from here on and synthesises them; the file only holds the
// text tokens below.
constexpr std::int32_t kTextTokens = 50256;
// ggml_ftype 1: matrices and convolution kernels in f16, the rest f32. With all-f32 weights
// whisper_full aborts.
constexpr std::int32_t kFileType = 1;

struct Options {
    std::filesystem::path out;
    std::int32_t state = 64;
    std::int32_t heads = 2;
    std::int32_t layers = 1;
    std::int32_t vocab = 51864;  // the English-only layout; 51865 and more is multilingual
    std::int32_t mels = 80;
    std::uint32_t seed = 1234;
    bool help = false;
};

constexpr std::string_view kUsage =
    "usage: make_tiny_whisper_model --out FILE [--state N] [--heads N] [--layers N] [--vocab N]\n"
    "                               [--mels N] [--seed N]\n"
    "defaults: state 64, heads 2, layers 1, vocab 51864, mels 80, seed 1234 (an 8 MB model)\n";

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

template <typename T>
T parseNumber(std::string_view option, std::string_view text) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) {
        throw UsageError(std::string(option) + " takes a number, not '" + std::string(text) + "'");
    }
    return value;
}

Options parseOptions(int argc, char** argv) {
    Options options;
    const std::pair<std::string_view, std::int32_t*> dimensions[] = {{"--state", &options.state},
                                                                     {"--heads", &options.heads},
                                                                     {"--layers", &options.layers},
                                                                     {"--vocab", &options.vocab},
                                                                     {"--mels", &options.mels}};
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (option == "--help" || option == "-h") {
            options.help = true;
            return options;
        }
        const auto dimension = std::find_if(std::begin(dimensions), std::end(dimensions),
                                            [&](const auto& entry) { return entry.first == option; });
        if (option != "--out" && option != "--seed" && dimension == std::end(dimensions)) {
            throw UsageError("unknown option " + std::string(option));
        }
        if (i + 1 == argc) {
            throw UsageError(std::string(option) + " needs a value");
        }
        const std::string_view value = argv[++i];
        if (option == "--out") {
            options.out = value;
        } else if (option == "--seed") {
            options.seed = parseNumber<std::uint32_t>(option, value);
        } else {
            *dimension->second = parseNumber<std::int32_t>(option, value);
        }
    }
    if (options.out.empty()) {
        throw UsageError("--out is required");
    }
    if (options.state <= 0 || options.heads <= 0 || options.layers <= 0 || options.mels <= 0 ||
        options.state % options.heads != 0) {
        throw UsageError("state, heads, layers and mels must be positive, and state a multiple of heads");
    }
    // whisper.cpp gives the special tokens fixed ids below 51864.
    if (options.vocab < 51864) {
        throw UsageError("--vocab must be at least 51864");
    }
    return options;
}

// A weight tensor: random values with the given spread, or a constant.
struct Tensor {
    std::string name;
    std::vector<std::int32_t> shape;  // ggml order: shape[0] is the contiguous dimension
    bool half = false;                // f16 storage; f32 otherwise
    float spread = 0.0f;              // standard deviation of the random values; 0 for a constant
    float constant = 0.0f;
};

// Scaled by 1/sqrt(fan-in) so activations keep their size through the layers.
Tensor matrix(std::string name, std::int32_t in, std::int32_t out) {
    return {std::move(name), {in, out}, true, 1.0f / std::sqrt(static_cast<float>(in)), 0.0f};
}

Tensor convolution(std::string name, std::int32_t width, std::int32_t in, std::int32_t out) {
    return {std::move(name), {width, in, out}, true, 1.0f / std::sqrt(static_cast<float>(width * in)), 0.0f};
}

Tensor zeros(std::string name, std::vector<std::int32_t> shape) {
    return {std::move(name), std::move(shape), false, 0.0f, 0.0f};
}

Tensor positions(std::string name, std::int32_t state, std::int32_t context) {
    return {std::move(name), {state, context}, false, 0.02f, 0.0f};
}

void addLayerNorm(std::vector<Tensor>& tensors, const std::string& prefix, std::int32_t state) {
    tensors.push_back({prefix + ".weight", {state}, false, 0.0f, 1.0f});
    tensors.push_back(zeros(prefix + ".bias", {state}));
}

void addAttention(std::vector<Tensor>& tensors, const std::string& prefix, std::int32_t state) {
    addLayerNorm(tensors, prefix + "_ln", state);
    for (const std::string projection : {"query", "key", "value", "out"}) {
        tensors.push_back(matrix(prefix + "." + projection + ".weight", state, state));
        if (projection != "key") {  // the key projection has no bias
            tensors.push_back(zeros(prefix + "." + projection + ".bias", {state}));
        }
    }
}

void addBlock(std::vector<Tensor>& tensors, const std::string& prefix, std::int32_t state, bool decoder) {
    addAttention(tensors, prefix + ".attn", state);
    if (decoder) {
        addAttention(tensors, prefix + ".cross_attn", state);
    }
    addLayerNorm(tensors, prefix + ".mlp_ln", state);
    tensors.push_back(matrix(prefix + ".mlp.0.weight", state, 4 * state));
    tensors.push_back(zeros(prefix + ".mlp.0.bias", {4 * state}));
    tensors.push_back(matrix(prefix + ".mlp.2.weight", 4 * state, state));
    tensors.push_back(zeros(prefix + ".mlp.2.bias", {state}));
}

std::vector<Tensor> modelTensors(const Options& options) {
    const std::int32_t state = options.state;
    std::vector<Tensor> tensors;
    tensors.push_back(positions("encoder.positional_embedding", state, kAudioContext));
    tensors.push_back(convolution("encoder.conv1.weight", 3, options.mels, state));
    tensors.push_back(zeros("encoder.conv1.bias", {1, state}));
    tensors.push_back(convolution("encoder.conv2.weight", 3, state, state));
    tensors.push_back(zeros("encoder.conv2.bias", {1, state}));
    for (std::int32_t i = 0; i < options.layers; ++i) {
        addBlock(tensors, "encoder.blocks." + std::to_string(i), state, false);
    }
    addLayerNorm(tensors, "encoder.ln_post", state);

    tensors.push_back(positions("decoder.positional_embedding", state, kTextContext));
    tensors.push_back(matrix("decoder.token_embedding.weight", state, options.vocab));
    for (std::int32_t i = 0; i < options.layers; ++i) {
        addBlock(tensors, "decoder.blocks." + std::to_string(i), state, true);
    }
    addLayerNorm(tensors, "decoder.ln", state);
    return tensors;
}

// Triangular filters evenly spaced on the mel scale, each normalised to unit area, [mels][kFftBins].
std::vector<float> melFilters(std::int32_t mels) {
    constexpr double sampleRate = 16000.0;
    const auto toMel = [](double hz) {
        return 2595.0 * std::log10(1.0 + hz / 700.0);
    };
    const auto toHz = [](double mel) {
        return 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0);
    };
    const double topMel = toMel(sampleRate / 2.0);

    std::vector<float> filters;
    filters.reserve(static_cast<std::size_t>(mels) * kFftBins);
    for (std::int32_t m = 0; m < mels; ++m) {
        const double low = toHz(topMel * m / (mels + 1));
        const double centre = toHz(topMel * (m + 1) / (mels + 1));
        const double high = toHz(topMel * (m + 2) / (mels + 1));
        for (std::int32_t bin = 0; bin < kFftBins; ++bin) {
            const double hz = sampleRate / 2.0 * bin / (kFftBins - 1);
            const double rise = (hz - low) / (centre - low);
            const double fall = (high - hz) / (high - centre);
            const double weight = std::max(0.0, std::min(rise, fall));
            filters.push_back(static_cast<float>(weight * 2.0 / (high - low)));
        }
    }
    return filters;
}

// Readable text tokens: the printable ASCII characters as themselves, the rest as numbered words.
std::string tokenText(std::int32_t id) {
    if (id >= 32 && id < 127) {
        return std::string(1, static_cast<char>(id));
    }
    return " w" + std::to_string(id);
}

// Little-endian whatever the host, as the format requires.
class ModelFile {
public:
    explicit ModelFile(const std::filesystem::path& path)
        : stream_(path, std::ios::binary | std::ios::trunc) {
        if (!stream_) {
            throw std::runtime_error("cannot create " + path.string());
        }
    }

    void i32(std::int32_t value) { put(static_cast<std::uint32_t>(value), 4); }
    void u32(std::uint32_t value) { put(value, 4); }
    void f32(float value) { put(std::bit_cast<std::uint32_t>(value), 4); }
    void f16(float value) { put(pelm::tools::toHalf(value), 2); }
    void text(std::string_view text) {
        stream_.write(text.data(), static_cast<std::streamsize>(text.size()));
    }

    void close() {
        stream_.close();
        if (!stream_) {
            throw std::runtime_error("writing the model failed");
        }
    }

private:
    void put(std::uint32_t value, int size) {
        char bytes[4];
        for (int i = 0; i < size; ++i) {
            bytes[i] = static_cast<char>((value >> (8 * i)) & 0xffu);
        }
        stream_.write(bytes, size);
    }

    std::ofstream stream_;
};

// Uniform values with the requested standard deviation, from a generator whose sequence the C++
// standard fixes (its distributions are implementation-defined, so none is used).
class Noise {
public:
    explicit Noise(std::uint32_t seed) : engine_(seed) {}

    float next(float spread) {
        const float unit = static_cast<float>(engine_() >> 8) * 0x1p-24f;  // [0, 1)
        return (2.0f * unit - 1.0f) * std::sqrt(3.0f) * spread;
    }

private:
    std::mt19937 engine_;
};

void writeModel(const Options& options, const std::filesystem::path& path) {
    ModelFile file(path);
    file.u32(0x67676d6cu);  // "ggml"
    // Audio and text sides share the dimensions.
    for (const std::int32_t value :
         {options.vocab, kAudioContext, options.state, options.heads, options.layers, kTextContext,
          options.state, options.heads, options.layers, options.mels, kFileType}) {
        file.i32(value);
    }

    file.i32(options.mels);
    file.i32(kFftBins);
    for (const float weight : melFilters(options.mels)) {
        file.f32(weight);
    }

    file.i32(kTextTokens);
    for (std::int32_t id = 0; id < kTextTokens; ++id) {
        const std::string token = tokenText(id);
        file.u32(static_cast<std::uint32_t>(token.size()));
        file.text(token);
    }

    Noise noise(options.seed);
    for (const Tensor& tensor : modelTensors(options)) {
        file.i32(static_cast<std::int32_t>(tensor.shape.size()));
        file.i32(static_cast<std::int32_t>(tensor.name.size()));
        file.i32(tensor.half ? 1 : 0);  // ggml_type: 0 f32, 1 f16
        std::int64_t elements = 1;
        for (const std::int32_t extent : tensor.shape) {
            file.i32(extent);
            elements *= extent;
        }
        file.text(tensor.name);
        for (std::int64_t i = 0; i < elements; ++i) {
            const float value = tensor.spread > 0.0f ? noise.next(tensor.spread) : tensor.constant;
            if (tensor.half) {
                file.f16(value);
            } else {
                file.f32(value);
            }
        }
    }
    file.close();
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options options = parseOptions(argc, argv);
        if (options.help) {
            std::cout << kUsage;
            return 0;
        }
        // Written aside and renamed, so an interrupted run never leaves a truncated model behind.
        std::filesystem::path partial = options.out;
        partial += ".part";
        writeModel(options, partial);
        std::filesystem::rename(partial, options.out);
        std::cout << "wrote " << options.out.string() << " (" << std::filesystem::file_size(options.out)
                  << " bytes)\n";
        return 0;
    } catch (const UsageError& error) {
        std::cerr << "make_tiny_whisper_model: " << error.what() << '\n' << kUsage;
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "make_tiny_whisper_model: " << error.what() << '\n';
        return 1;
    }
}
