// Checking a model file before it is installed or loaded: the header alone (a download's first bytes),
// then the whole walk over a small well-formed model and a table of damaged copies of it.
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <vector>

#include <QTemporaryDir>
#include <QtEndian>
#include <gmock/gmock.h>
#include <sys/stat.h>

#include "whisper/ModelFileCheck.h"

namespace pelm {
namespace {

using ::testing::HasSubstr;

// n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer, n_text_ctx, n_text_state, n_text_head,
// n_text_layer, n_mels, ftype
using Dimensions = std::array<std::int32_t, 11>;
constexpr Dimensions kTinyEnglish{51864, 1500, 384, 6, 4, 448, 384, 6, 4, 80, 1};

void appendInt32(QByteArray& bytes, std::int32_t value) {
    char encoded[4];
    qToLittleEndian(value, encoded);
    bytes.append(encoded, 4);
}

QByteArray header(const Dimensions& dimensions, std::uint32_t magic = 0x67676d6c) {
    QByteArray bytes;
    appendInt32(bytes, static_cast<std::int32_t>(magic));
    for (const std::int32_t value : dimensions) {
        appendInt32(bytes, value);
    }
    return bytes;
}

Dimensions with(std::size_t index, std::int32_t value) {
    Dimensions dimensions = kTinyEnglish;
    dimensions[index] = value;
    return dimensions;
}

TEST(ModelFileHeader, AcceptsTheDimensionsOfRealModels) {
    const Dimensions models[] = {
        kTinyEnglish,
        {51865, 1500, 512, 8, 6, 448, 512, 8, 6, 80, 1},           // base
        {51866, 1500, 1280, 20, 32, 448, 1280, 20, 4, 128, 1},     // large-v3-turbo
        {51865, 1500, 1024, 16, 24, 448, 1024, 16, 24, 80, 2008},  // medium-q5_0 (quantisation version 2)
        {51864, 1500, 64, 2, 1, 448, 64, 2, 1, 80, 0},             // all f32
    };
    for (const auto& dimensions : models) {
        EXPECT_EQ(modelHeaderProblem(header(dimensions)), std::nullopt) << dimensions[2];
    }
    // Bytes after the header do not matter.
    EXPECT_EQ(modelHeaderProblem(header(kTinyEnglish) + QByteArray(1000, 'x')), std::nullopt);
}

TEST(ModelFileHeader, RejectsWhatIsNotAModel) {
    const std::pair<const char*, QByteArray> cases[] = {
        {"an HTML page", QByteArrayLiteral("<!DOCTYPE html><html><head><title>404</title></head><body>")},
        {"too short", header(kTinyEnglish).left(kModelHeaderSize - 1)},
        {"empty", QByteArray()},
        {"another magic", header(kTinyEnglish, 0x46554747)},  // "GGUF"
        {"no layers", header(with(4, 0))},
        {"negative vocabulary", header(with(0, -51864))},
        {"a vocabulary beyond reason", header(with(0, 1 << 30))},
        {"text and audio widths differ", header(with(6, 512))},
        {"heads that do not divide the width", header(with(3, 7))},
        {"weight type 4, which the loader aborts on", header(with(10, 4))},
        {"an unknown weight type", header(with(10, 99))},
        {"a negative weight type", header(with(10, -1))},
    };
    for (const auto& [name, bytes] : cases) {
        EXPECT_NE(modelHeaderProblem(bytes), std::nullopt) << name;
    }
}

// ggml's element types the small models use.
constexpr std::int32_t kF32 = 0;
constexpr std::int32_t kF16 = 1;
constexpr std::int32_t kQ4_0 = 2;
constexpr std::int32_t kQ5_0 = 6;

// The bytes of `elements` elements of `type`: the quantised types store blocks of 32.
qsizetype dataBytes(std::int32_t type, qsizetype elements) {
    switch (type) {
        case kF32:
            return 4 * elements;
        case kF16:
            return 2 * elements;
        case kQ4_0:
            return elements / 32 * 18;
        case kQ5_0:
            return elements / 32 * 22;
        default:
            throw std::invalid_argument("a type the small models do not use");
    }
}

// A file's weight type (its ftype) and the element types whisper.cpp's loader makes of it.
struct WeightTypes {
    std::int32_t fileType;
    std::int32_t matrices;
    std::int32_t kernels;  // the convolutions'
};

constexpr WeightTypes kMostlyF16{1, kF16, kF16};
constexpr WeightTypes kAllF32{0, kF32, kF32};
constexpr WeightTypes kMostlyQ5_0{2008, kQ5_0, kF16};  // ftype 8, quantisation version 2

struct TensorLayout {
    QByteArray name;
    std::vector<std::int32_t> extents;  // the row length first
    std::int32_t type;
};

void appendTensorHeader(QByteArray& bytes, const TensorLayout& tensor) {
    appendInt32(bytes, static_cast<std::int32_t>(tensor.extents.size()));
    appendInt32(bytes, static_cast<std::int32_t>(tensor.name.size()));
    appendInt32(bytes, tensor.type);
    for (const std::int32_t extent : tensor.extents) {
        appendInt32(bytes, extent);
    }
    bytes.append(tensor.name);
}

// The 50 tensors whisper.cpp's model loader makes for one encoder and one decoder block of width `state`,
// with their extents and types.
std::vector<TensorLayout> oneBlockTensors(std::int32_t state, std::int32_t mels, std::int32_t vocabulary,
                                          WeightTypes types) {
    std::vector<TensorLayout> tensors;
    const auto vector = [&tensors](QByteArray name, std::int32_t length) {
        tensors.push_back({std::move(name), {length}, kF32});
    };
    const auto matrix = [&tensors, &types](QByteArray name, std::int32_t rowLength, std::int32_t rows) {
        tensors.push_back({std::move(name), {rowLength, rows}, types.matrices});
    };
    const auto attention = [&](const QByteArray& prefix) {
        vector(prefix + "_ln.weight", state);
        vector(prefix + "_ln.bias", state);
        matrix(prefix + ".query.weight", state, state);
        vector(prefix + ".query.bias", state);
        matrix(prefix + ".key.weight", state, state);  // the key has no bias
        matrix(prefix + ".value.weight", state, state);
        vector(prefix + ".value.bias", state);
        matrix(prefix + ".out.weight", state, state);
        vector(prefix + ".out.bias", state);
    };
    const auto block = [&](const QByteArray& prefix, bool decoder) {
        vector(prefix + "mlp_ln.weight", state);
        vector(prefix + "mlp_ln.bias", state);
        matrix(prefix + "mlp.0.weight", state, 4 * state);
        vector(prefix + "mlp.0.bias", 4 * state);
        matrix(prefix + "mlp.2.weight", 4 * state, state);
        vector(prefix + "mlp.2.bias", state);
        attention(prefix + "attn");
        if (decoder) {
            attention(prefix + "cross_attn");
        }
    };
    tensors.push_back({"encoder.positional_embedding", {state, 1500}, kF32});
    tensors.push_back({"encoder.conv1.weight", {3, mels, state}, types.kernels});
    tensors.push_back({"encoder.conv1.bias", {1, state}, kF32});
    tensors.push_back({"encoder.conv2.weight", {3, state, state}, types.kernels});
    tensors.push_back({"encoder.conv2.bias", {1, state}, kF32});
    vector("encoder.ln_post.weight", state);
    vector("encoder.ln_post.bias", state);
    block("encoder.blocks.0.", false);
    tensors.push_back({"decoder.positional_embedding", {state, 448}, kF32});
    matrix("decoder.token_embedding.weight", state, vocabulary);
    vector("decoder.ln.weight", state);
    vector("decoder.ln.bias", state);
    block("decoder.blocks.0.", true);
    return tensors;
}

qsizetype elementCount(const std::vector<std::int32_t>& extents) {
    return std::accumulate(extents.begin(), extents.end(), qsizetype{1}, std::multiplies<>());
}

// The header's numbers by their offsets.
constexpr qsizetype kVocabularyOffset = 4;
constexpr qsizetype kAudioContextOffset = 8;
constexpr qsizetype kAudioStateOffset = 12;
constexpr qsizetype kTextContextOffset = 24;
constexpr qsizetype kTextStateOffset = 28;
constexpr qsizetype kFileTypeOffset = 44;

// A well-formed model of one encoder and one decoder block (the 50 tensors whisper.cpp expects of it,
// shaped and typed as it makes them, their data zeros), with the offsets of its sections so that tests
// can damage any of them.
struct SmallModel {
    static constexpr std::int32_t kVocabulary = 100;
    static constexpr std::int32_t kState = 32;  // whole blocks of the quantised types
    static constexpr std::int32_t kMels = 80;

    QByteArray bytes;
    qsizetype melFilters = 0;  // n_mel
    qsizetype vocabulary = 0;  // the token count
    std::vector<TensorLayout> layouts;
    std::vector<qsizetype> tensors;  // each tensor's rank

    explicit SmallModel(WeightTypes types = kMostlyF16)
        : layouts(oneBlockTensors(kState, kMels, kVocabulary, types)) {
        bytes = header({kVocabulary, 1500, kState, 2, 1, 448, kState, 2, 1, kMels, types.fileType});
        melFilters = bytes.size();
        appendInt32(bytes, kMels);
        appendInt32(bytes, 201);
        bytes.append(QByteArray(kMels * 201 * 4, '\0'));
        vocabulary = bytes.size();
        appendInt32(bytes, 3);
        for (const QByteArray token : {"a", "bc", ""}) {
            appendInt32(bytes, static_cast<std::int32_t>(token.size()));
            bytes.append(token);
        }
        for (const TensorLayout& tensor : layouts) {
            tensors.push_back(bytes.size());
            appendTensorHeader(bytes, tensor);
            bytes.append(QByteArray(dataBytes(tensor.type, elementCount(tensor.extents)), '\0'));
        }
    }

    // A copy with the 32-bit numbers at these offsets replaced.
    QByteArray patched(std::initializer_list<std::pair<qsizetype, std::int32_t>> numbers) const {
        QByteArray copy = bytes;
        for (const auto& [offset, value] : numbers) {
            qToLittleEndian(value, copy.data() + offset);
        }
        return copy;
    }
    QByteArray patched(qsizetype offset, std::int32_t value) const { return patched({{offset, value}}); }

    // A copy whose tensor `index` has other raw header fields: rank, name length, type, then the extents.
    QByteArray withTensor(int index, std::vector<std::int32_t> fields) const {
        QByteArray copy = bytes;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            qToLittleEndian(fields[i], copy.data() + tensors.at(index) + 4 * static_cast<qsizetype>(i));
        }
        return copy;
    }

    // A copy whose tensor `name` is written with another type and extents, followed by `data` bytes of
    // data (by default as many as before).
    QByteArray reshaped(const QByteArray& name, std::int32_t type, std::vector<std::int32_t> extents,
                        std::optional<qsizetype> data = std::nullopt) const {
        const auto found = std::ranges::find(layouts, name, &TensorLayout::name);
        const auto index = static_cast<std::size_t>(found - layouts.begin());
        const qsizetype start = tensors.at(index);
        const qsizetype end = index + 1 < tensors.size() ? tensors[index + 1] : bytes.size();
        QByteArray copy = bytes.left(start);
        appendTensorHeader(copy, {name, std::move(extents), type});
        copy.append(QByteArray(data.value_or(dataBytes(found->type, elementCount(found->extents))), '\0'));
        copy.append(bytes.mid(end));
        return copy;
    }
};

// The problem found, "(none)" when there is none.
std::string problemOf(const std::optional<QString>& problem) {
    return problem ? problem->toStdString() : "(none)";
}

TEST(ModelFileCheck, AcceptsWholeModelsOfEveryKindOfWeights) {
    EXPECT_EQ(problemOf(modelBytesProblem(SmallModel().bytes)), "(none)");
    EXPECT_EQ(problemOf(modelBytesProblem(SmallModel(kAllF32).bytes)), "(none)");
    EXPECT_EQ(problemOf(modelBytesProblem(SmallModel(kMostlyQ5_0).bytes)), "(none)");
    // The loader pads a tensor's extents with ones: a vector may be written as a matrix of one row.
    EXPECT_EQ(problemOf(modelBytesProblem(SmallModel().reshaped("decoder.ln.bias", kF32, {32, 1}))),
              "(none)");
}

struct Damage {
    const char* name;
    QByteArray bytes;
    const char* problem;  // a part of the reported problem
};

TEST(ModelFileCheck, RejectsEveryDamagedCopy) {
    const SmallModel model;
    const QByteArray& whole = model.bytes;
    const qsizetype last = model.tensors.back();
    // Tensor 3 is "encoder.conv2.weight", f16 [3, 32, 32].
    const auto n3 = static_cast<std::int32_t>(model.layouts.at(3).name.size());
    const Damage cases[] = {
        // Cut short, as by a server that announced no length.
        {"cut inside the header", whole.left(20), "too short"},
        {"cut inside the mel filters", whole.left(model.melFilters + 100), "ends inside the mel filters"},
        {"cut inside the vocabulary", whole.left(model.vocabulary + 6), "ends inside the vocabulary"},
        {"cut after the vocabulary", whole.left(model.tensors.front()), "after 0 of the model's 50 tensors"},
        {"cut between two tensors", whole.left(model.tensors[7]), "after 7 of the model's 50 tensors"},
        {"cut inside a tensor header", whole.left(last + 10), "ends inside a tensor header"},
        {"cut inside the last tensor's data", whole.left(whole.size() - 1),
         "the data of tensor 'decoder.blocks.0.cross_attn.out.bias'"},
        // Numbers the loader would trust.
        {"another magic", model.patched(0, 0x46554747), "magic"},
        {"inconsistent heads", model.patched(4 * 4, 7), "inconsistent"},
        {"mel bands that differ from the model's", model.patched(model.melFilters, 128), "mel filters"},
        {"an FFT of another size", model.patched(model.melFilters + 4, 1 << 20), "mel filters"},
        {"a negative vocabulary", model.patched(model.vocabulary, -1), "vocabulary of -1"},
        {"a vocabulary beyond reason", model.patched(model.vocabulary, 1 << 30), "vocabulary of 1073741824"},
        {"a token longer than the file", model.patched(model.vocabulary + 4, -1), "inside the vocabulary"},
        {"rank 0", model.withTensor(3, {0}), "rank 0"},
        {"rank 5", model.withTensor(3, {5}), "rank 5"},
        {"an empty name", model.withTensor(3, {1, 0}), "name of 0 bytes"},
        {"a negative name length", model.withTensor(3, {1, -1}), "name of -1 bytes"},
        {"a huge name length", model.withTensor(3, {1, 1 << 30}), "name of 1073741824 bytes"},
        {"a removed tensor type", model.withTensor(3, {3, n3, 4}), "unknown type 4"},
        {"an unknown tensor type", model.withTensor(3, {3, n3, 999}), "unknown type 999"},
        {"a negative tensor type", model.withTensor(3, {3, n3, -1}), "unknown type -1"},
        {"an empty extent", model.withTensor(3, {3, n3, kF16, 0}),
         "tensor 'encoder.conv2.weight' is [0, 32, 32, 1] where the model's dimensions make it [3, 32, 32, "
         "1]"},
        {"a negative extent", model.withTensor(3, {3, n3, kF16, -3}), "is [-3, 32, 32, 1] where"},
        {"extents of more data than the file holds", model.withTensor(3, {3, n3, kF16, 1 << 30}),
         "is [1073741824, 32, 32, 1] where"},
        {"extents whose product overflows",
         model.reshaped("encoder.conv2.weight", kF16, {1 << 30, 1 << 30, 1 << 30, 1 << 30}),
         "is [1073741824, 1073741824, 1073741824, 1073741824] where"},
        {"a name twice", QByteArray(whole).replace("encoder.conv2.bias", "encoder.conv1.bias"),
         "appears twice"},
        // Names whisper.cpp refuses, after allocating the weights it then never frees.
        {"a name of no tensor", QByteArray(whole).replace("encoder.conv2.bias", "encoder.conv3.bias"),
         "tensor 'encoder.conv3.bias' is none of the model's"},
        {"a block beyond the model's",
         QByteArray(whole).replace("decoder.blocks.0.mlp.0.bias", "decoder.blocks.1.mlp.0.bias"),
         "tensor 'decoder.blocks.1.mlp.0.bias' is none of the model's"},
        // A name is bytes of the file: quoted escaped, it cannot break or forge a line of the log.
        {"a name with a line break and bytes of no text",
         QByteArray(whole).replace("encoder.conv2.bias", QByteArray("enc'der\nconv2\xff\x01\\as")),
         "tensor 'enc\\x27der\\x0aconv2\\xff\\x01\\x5cas' is none of the model's"},
        // Header numbers that disagree with the tensors, which whisper.cpp also refuses only after
        // allocating every weight: one bit flipped in either context, or in the vocabulary's size.
        {"a text context of 449", model.patched(kTextContextOffset, 449),
         "tensor 'decoder.positional_embedding' is [32, 448, 1, 1] where the model's dimensions make it "
         "[32, 449, 1, 1]"},
        {"an audio context of 1501", model.patched(kAudioContextOffset, 1501),
         "tensor 'encoder.positional_embedding' is [32, 1500, 1, 1] where the model's dimensions make it "
         "[32, 1501, 1, 1]"},
        {"a vocabulary of 101", model.patched(kVocabularyOffset, 101),
         "tensor 'decoder.token_embedding.weight' is [32, 100, 1, 1] where"},
        {"a wider model", model.patched({{kAudioStateOffset, 64}, {kTextStateOffset, 64}}),
         "tensor 'encoder.positional_embedding' is [32, 1500, 1, 1] where the model's dimensions make it "
         "[64, 1500, 1, 1]"},
        // Tensors of the same size in another shape or type.
        {"two extents of a matrix swapped", model.reshaped("encoder.blocks.0.mlp.0.weight", kF16, {128, 32}),
         "tensor 'encoder.blocks.0.mlp.0.weight' is [128, 32, 1, 1] where the model's dimensions make it "
         "[32, 128, 1, 1]"},
        {"a convolution bias without its leading 1", model.reshaped("encoder.conv1.bias", kF32, {32}),
         "is [32, 1, 1, 1] where the model's dimensions make it [1, 32, 1, 1]"},
        {"an f16 matrix written as f32 of half the rows",
         model.reshaped("decoder.blocks.0.attn.query.weight", kF32, {32, 16}),
         "is [32, 16, 1, 1] where the model's dimensions make it [32, 32, 1, 1]"},
        {"an f16 matrix written as f32",
         model.reshaped("decoder.blocks.0.attn.query.weight", kF32, {32, 32}, 4096),
         "tensor 'decoder.blocks.0.attn.query.weight' is of type f32 where the model's weight type makes it "
         "f16"},
        {"an f32 bias written as f16", model.reshaped("encoder.blocks.0.mlp.0.bias", kF16, {128}, 256),
         "tensor 'encoder.blocks.0.mlp.0.bias' is of type f16 where the model's weight type makes it f32"},
        {"a quantised matrix in an f16 model",
         model.reshaped("encoder.blocks.0.attn.key.weight", kQ4_0, {32, 32}, 576),
         "is of type q4_0 where the model's weight type makes it f16"},
        {"an f32 model with f16 kernels",
         SmallModel(kAllF32).reshaped("encoder.conv1.weight", kF16, {3, 80, 32}, 15360),
         "tensor 'encoder.conv1.weight' is of type f16 where the model's weight type makes it f32"},
        {"a q5_0 model's file type without its quantisation",
         SmallModel(kMostlyQ5_0).patched(kFileTypeOffset, 1),
         "tensor 'encoder.blocks.0.mlp.0.weight' is of type q5_0 where the model's weight type makes it f16"},
        // Dimensions whisper.cpp cannot make its tensors of.
        {"rows that are not whole quantised blocks", model.patched(kFileTypeOffset, 10),  // q2_K
         "make tensor 'encoder.blocks.0.mlp.0.weight' rows of 32 elements, not whole blocks of 256"},
        {"more elements than the loader counts",
         model.patched({{kAudioStateOffset, 1 << 16}, {kTextStateOffset, 1 << 16}}),
         "make tensor 'encoder.conv2.weight' of 12884901888 elements"},
        // More than the tensors accounts for.
        {"a byte of trailing garbage", whole + 'x', "goes on after its last tensor (1 more bytes)"},
        {"trailing garbage the size of a tensor header", whole + QByteArray(40, 'x'),
         "goes on after its last tensor (40 more bytes)"},
        {"a tensor too many", whole + whole.mid(last), "goes on after its last tensor"},
    };
    for (const auto& [name, bytes, problem] : cases) {
        EXPECT_THAT(problemOf(modelBytesProblem(bytes)), HasSubstr(problem)) << name;
    }
}

TEST(ModelFileCheck, ReadsAFileAndRejectsWhatIsNoRegularFile) {
    QTemporaryDir folder;
    const auto path = [&folder](const char* name) {
        return std::filesystem::path(folder.filePath(QLatin1String(name)).toStdString());
    };
    const SmallModel model;
    for (const auto& [name, bytes] : {std::pair("whole.bin", model.bytes),
                                      std::pair("cut.bin", model.bytes.left(model.bytes.size() - 1))}) {
        QFile file(QString::fromStdString(path(name).string()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    EXPECT_EQ(modelFileProblem(path("whole.bin")), std::nullopt);
    EXPECT_THAT(problemOf(modelFileProblem(path("cut.bin"))),
                HasSubstr("tensor 'decoder.blocks.0.cross_attn.out.bias'"));

    // A FIFO would block a reader until someone writes to it.
    ASSERT_EQ(::mkfifo(path("fifo.bin").c_str(), 0600), 0);
    EXPECT_EQ(problemOf(modelFileProblem(path("fifo.bin"))), "not a regular file");
    EXPECT_EQ(problemOf(modelFileProblem(folder.path().toStdString())), "not a regular file");
    EXPECT_THAT(problemOf(modelFileProblem(path("missing.bin"))), HasSubstr("cannot open"));
}

}  // namespace
}  // namespace pelm
