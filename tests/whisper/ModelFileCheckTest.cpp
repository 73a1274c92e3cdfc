// Checking a model file before it is installed or loaded: the header alone (a download's first bytes),
// then the whole walk over a small well-formed model and a table of damaged copies of it.
#include <array>
#include <cstdint>
#include <span>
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

// The names of the 50 tensors whisper.cpp makes for one encoder and one decoder block, from its model
// loader.
std::vector<QByteArray> oneBlockTensorNames() {
    std::vector<QByteArray> names{"encoder.positional_embedding", "encoder.conv1.weight",
                                  "encoder.conv1.bias",           "encoder.conv2.weight",
                                  "encoder.conv2.bias",           "encoder.ln_post.weight",
                                  "encoder.ln_post.bias"};
    const char* const block[] = {
        "mlp_ln.weight",   "mlp_ln.bias",       "mlp.0.weight",    "mlp.0.bias",        "mlp.2.weight",
        "mlp.2.bias",      "attn_ln.weight",    "attn_ln.bias",    "attn.query.weight", "attn.query.bias",
        "attn.key.weight", "attn.value.weight", "attn.value.bias", "attn.out.weight",   "attn.out.bias"};
    for (const char* name : block) {
        names.push_back(QByteArray("encoder.blocks.0.") + name);
    }
    for (const char* name : {"decoder.positional_embedding", "decoder.token_embedding.weight",
                             "decoder.ln.weight", "decoder.ln.bias"}) {
        names.push_back(name);
    }
    for (const char* name : block) {
        names.push_back(QByteArray("decoder.blocks.0.") + name);
    }
    // The cross-attention: the block's attention tensors (its last nine) once more.
    for (const char* name : std::span(block).last(9)) {
        names.push_back(QByteArray("decoder.blocks.0.cross_") + name);
    }
    return names;
}

// A well-formed model of one encoder and one decoder block (the 50 tensors whisper.cpp expects of it),
// each tensor four f32 values, with the offsets of its sections so that tests can damage any of them.
struct SmallModel {
    static constexpr std::int32_t kMels = 80;

    QByteArray bytes;
    qsizetype melFilters = 0;        // n_mel
    qsizetype vocabulary = 0;        // the token count
    std::vector<qsizetype> tensors;  // each tensor's rank
    std::vector<QByteArray> names = oneBlockTensorNames();

    SmallModel() {
        bytes = header({51864, 1500, 64, 2, 1, 448, 64, 2, 1, kMels, 1});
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
        for (const QByteArray& name : names) {
            tensors.push_back(bytes.size());
            appendInt32(bytes, 1);  // rank
            appendInt32(bytes, static_cast<std::int32_t>(name.size()));
            appendInt32(bytes, 0);  // f32
            appendInt32(bytes, 4);  // extent
            bytes.append(name);
            bytes.append(QByteArray(4 * 4, '\0'));
        }
    }

    // A copy with the 32-bit number at `offset` replaced.
    QByteArray patched(qsizetype offset, std::int32_t value) const {
        QByteArray copy = bytes;
        qToLittleEndian(value, copy.data() + offset);
        return copy;
    }
    // A copy whose tensor `index` has another header: rank, name length, type, then the extents.
    QByteArray withTensor(int index, std::vector<std::int32_t> fields) const {
        QByteArray copy = bytes;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            qToLittleEndian(fields[i], copy.data() + tensors.at(index) + 4 * static_cast<qsizetype>(i));
        }
        return copy;
    }
};

// The problem found, "(none)" when there is none.
std::string problemOf(const std::optional<QString>& problem) {
    return problem ? problem->toStdString() : "(none)";
}

TEST(ModelFileCheck, AcceptsAWholeModel) {
    EXPECT_EQ(modelBytesProblem(SmallModel().bytes), std::nullopt);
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
    // Tensor 3 is "encoder.conv2.weight".
    const auto n3 = static_cast<std::int32_t>(model.names.at(3).size());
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
        {"a removed tensor type", model.withTensor(3, {1, n3, 4}), "unknown type 4"},
        {"an unknown tensor type", model.withTensor(3, {1, n3, 999}), "unknown type 999"},
        {"a negative tensor type", model.withTensor(3, {1, n3, -1}), "unknown type -1"},
        {"an empty extent", model.withTensor(3, {1, n3, 0, 0}), "extent of 0"},
        {"a negative extent", model.withTensor(3, {1, n3, 0, -4}), "extent of -4"},
        {"data longer than the file", model.withTensor(3, {1, n3, 0, 1 << 30}),
         "the data of tensor 'encoder.conv2.weight'"},
        {"extents whose product overflows",
         model.withTensor(3, {4, n3, 0, 1 << 30, 1 << 30, 1 << 30, 1 << 30}), "extent of 1073741824"},
        {"rows that are not whole quantised blocks", model.withTensor(3, {1, n3, 2, 4}),
         "whole blocks of 32"},
        {"a name twice", QByteArray(whole).replace("encoder.conv2.bias", "encoder.conv1.bias"),
         "appears twice"},
        // Names whisper.cpp refuses, after allocating the weights it then never frees.
        {"a name of no tensor", QByteArray(whole).replace("encoder.conv2.bias", "encoder.conv3.bias"),
         "tensor 'encoder.conv3.bias' is none of the model's"},
        {"a block beyond the model's",
         QByteArray(whole).replace("decoder.blocks.0.mlp.0.bias", "decoder.blocks.1.mlp.0.bias"),
         "tensor 'decoder.blocks.1.mlp.0.bias' is none of the model's"},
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
