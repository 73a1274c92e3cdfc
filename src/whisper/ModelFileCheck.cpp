#include "whisper/ModelFileCheck.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <numeric>
#include <set>
#include <span>
#include <system_error>
#include <utility>

#include <QStringList>
#include <QtEndian>
#include <fcntl.h>
#include <ggml.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelm {
namespace {

constexpr std::uint32_t kGgmlMagic = 0x67676d6c;  // "ggml", as a little-endian number
constexpr std::int32_t kQuantisationVersionFactor = 1000;

// The dimensions in the order the file stores them.
enum Dimension {
    nVocab,
    nAudioCtx,
    nAudioState,
    nAudioHead,
    nAudioLayer,
    nTextCtx,
    nTextState,
    nTextHead,
    nTextLayer,
    nMels,
    fileType,
    dimensionCount
};

using Dimensions = std::array<std::int32_t, dimensionCount>;

struct Bound {
    const char* name;
    std::int32_t max;
};

// Far above every published model, low enough that no number makes the loader allocate without limit.
constexpr std::array<Bound, fileType> kBounds{{
    {"n_vocab", 1 << 20},
    {"n_audio_ctx", 1 << 16},
    {"n_audio_state", 1 << 16},
    {"n_audio_head", 1024},
    {"n_audio_layer", 1024},
    {"n_text_ctx", 1 << 16},
    {"n_text_state", 1 << 16},
    {"n_text_head", 1024},
    {"n_text_layer", 1024},
    {"n_mels", 1024},
}};

// The mel filters cover the bins of whisper.cpp's fixed 400-point FFT; it indexes them without a check.
constexpr std::int32_t kFftBins = 201;
// The longest tensor name whisper.cpp knows is about 40 characters.
constexpr std::int32_t kMaxTensorNameLength = 256;
// ggml tensors have at most four dimensions, and the loader reads the extents into an array of four.
constexpr std::int32_t kMaxTensorRank = 4;
// What the file source reads at once: several tensor headers, or a run of vocabulary.
constexpr qint64 kReadWindow = 4096;

// The weight types ggml can load (ggml_ftype_to_ggml_type): any other stops the process in the loader.
bool isLoadableFileType(std::int32_t type) {
    return (type >= 0 && type <= 3) || (type >= 7 && type <= 27);
}

// A tensor's element type that ggml knows the storage of (removed types have no block size).
bool isKnownTensorType(std::int32_t type) {
    return type >= 0 && type < GGML_TYPE_COUNT && ggml_blck_size(static_cast<ggml_type>(type)) > 0 &&
           ggml_type_size(static_cast<ggml_type>(type)) > 0;
}

// Why a file is not a whole model; thrown inside the walk, returned at its boundary.
struct Damaged {
    QString problem;
};

// ggml's four extents, the first the length of a row; a tensor of lower rank has the rest 1.
using Extents = std::array<std::int64_t, kMaxTensorRank>;

// What whisper.cpp's loader makes of one tensor from the model's dimensions: it refuses a file whose
// tensor has other extents or another size of data, and refuses it only after it has allocated every
// weight, which it then never frees.
struct ExpectedTensor {
    Extents extents;
    ggml_type type;

    std::int64_t elements() const {
        return std::accumulate(extents.begin(), extents.end(), std::int64_t{1}, std::multiplies<>());
    }
    std::int64_t bytes() const {
        return elements() / ggml_blck_size(type) * static_cast<std::int64_t>(ggml_type_size(type));
    }
};

QString describe(const Extents& extents) {
    QStringList parts;
    for (const std::int64_t extent : extents) {
        parts.append(QString::number(extent));
    }
    return u'[' + parts.join(u", ") + u']';
}

// A tensor name from the file, quoted for the log: printable ASCII as it is, every other byte (a line
// break, a control character, a byte of no text at all) as \xNN, so that no damaged file can write into
// the log.
QString quoted(QByteArrayView name) {
    QString text = QStringLiteral("'");
    for (const char byte : name) {
        const auto code = static_cast<unsigned char>(byte);
        if (code >= 0x20 && code < 0x7f && code != '\\' && code != '\'') {
            text.append(QLatin1Char(byte));
        } else {
            text.append(QStringLiteral("\\x%1").arg(code, 2, 16, QLatin1Char('0')));
        }
    }
    return text + u'\'';
}

using ExpectedTensors = std::map<QByteArray, ExpectedTensor>;

// How a tensor of a block is stored: a matrix in the weight type the file names, or f32 (biases and
// layer norms).
enum class Storage { weights, f32 };

// A tensor within a block, its extents as multiples of the block's width (a second extent of 0: a
// vector).
struct BlockTensor {
    const char* suffix;
    std::int64_t rowWidths;
    std::int64_t rowCountWidths;
    Storage storage;
};

// The tensors within a block: the same in the encoder's blocks and the decoder's self-attention.
constexpr std::array<BlockTensor, 15> kBlock{{
    {"mlp_ln.weight", 1, 0, Storage::f32},
    {"mlp_ln.bias", 1, 0, Storage::f32},
    {"mlp.0.weight", 1, 4, Storage::weights},
    {"mlp.0.bias", 4, 0, Storage::f32},
    {"mlp.2.weight", 4, 1, Storage::weights},
    {"mlp.2.bias", 1, 0, Storage::f32},
    {"attn_ln.weight", 1, 0, Storage::f32},
    {"attn_ln.bias", 1, 0, Storage::f32},
    {"attn.query.weight", 1, 1, Storage::weights},
    {"attn.query.bias", 1, 0, Storage::f32},
    {"attn.key.weight", 1, 1, Storage::weights},
    {"attn.value.weight", 1, 1, Storage::weights},
    {"attn.value.bias", 1, 0, Storage::f32},
    {"attn.out.weight", 1, 1, Storage::weights},
    {"attn.out.bias", 1, 0, Storage::f32},
}};

// A decoder block's cross-attention: its attention tensors (the block's last nine) once more.
constexpr std::span<const BlockTensor, 9> kCrossAttention = std::span(kBlock).last<9>();

// Every tensor whisper.cpp's loader makes for these (already checked) dimensions, each with the extents
// and the type it makes it with: seven for the encoder's input and output, fifteen per encoder block,
// four for the decoder's ends, and twenty-four per decoder block (its cross-attention included).
ExpectedTensors expectedTensors(const Dimensions& dimensions) {
    // The loader's decoding of the file type: the quantisation version in the thousands is ignored.
    const ggml_type weights =
        ggml_ftype_to_ggml_type(static_cast<ggml_ftype>(dimensions[fileType] % kQuantisationVersionFactor));
    // The convolution kernels are f16 unless every weight is f32.
    const ggml_type kernels = weights == GGML_TYPE_F32 ? GGML_TYPE_F32 : GGML_TYPE_F16;
    const std::int64_t audioWidth = dimensions[nAudioState];
    const std::int64_t textWidth = dimensions[nTextState];

    ExpectedTensors tensors;
    const auto add = [&tensors](QByteArray name, ggml_type type, std::int64_t rowLength,
                                std::int64_t rows = 1, std::int64_t planes = 1) {
        const ExpectedTensor tensor{{rowLength, rows, planes, 1}, type};
        // ggml stores whole blocks of a row; the loader counts a tensor's elements in 32 bits.
        if (rowLength % ggml_blck_size(type) != 0) {
            throw Damaged{QStringLiteral("the model's dimensions make tensor %1 rows of %2 elements, "
                                         "not whole blocks of %3 of its weight type")
                              .arg(quoted(name))
                              .arg(rowLength)
                              .arg(ggml_blck_size(type))};
        }
        if (tensor.elements() > std::numeric_limits<std::int32_t>::max()) {
            throw Damaged{QStringLiteral("the model's dimensions make tensor %1 of %2 elements")
                              .arg(quoted(name))
                              .arg(tensor.elements())};
        }
        tensors.emplace(std::move(name), tensor);
    };
    const auto addBlock = [&](const char* part, std::int32_t layer, std::int64_t width,
                              std::span<const BlockTensor> block, const char* infix = "") {
        const QByteArray prefix = part + (".blocks." + QByteArray::number(layer) + '.') + infix;
        for (const auto& [suffix, rowWidths, rowCountWidths, storage] : block) {
            add(prefix + suffix, storage == Storage::weights ? weights : GGML_TYPE_F32, rowWidths * width,
                rowCountWidths == 0 ? 1 : rowCountWidths * width);
        }
    };

    add("encoder.positional_embedding", GGML_TYPE_F32, audioWidth, dimensions[nAudioCtx]);
    add("encoder.conv1.weight", kernels, 3, dimensions[nMels], audioWidth);
    add("encoder.conv1.bias", GGML_TYPE_F32, 1, audioWidth);
    add("encoder.conv2.weight", kernels, 3, audioWidth, audioWidth);
    add("encoder.conv2.bias", GGML_TYPE_F32, 1, audioWidth);
    add("encoder.ln_post.weight", GGML_TYPE_F32, audioWidth);
    add("encoder.ln_post.bias", GGML_TYPE_F32, audioWidth);
    for (std::int32_t layer = 0; layer < dimensions[nAudioLayer]; ++layer) {
        addBlock("encoder", layer, audioWidth, kBlock);
    }
    add("decoder.positional_embedding", GGML_TYPE_F32, textWidth, dimensions[nTextCtx]);
    add("decoder.token_embedding.weight", weights, textWidth, dimensions[nVocab]);
    add("decoder.ln.weight", GGML_TYPE_F32, textWidth);
    add("decoder.ln.bias", GGML_TYPE_F32, textWidth);
    for (std::int32_t layer = 0; layer < dimensions[nTextLayer]; ++layer) {
        addBlock("decoder", layer, textWidth, kBlock);
        addBlock("decoder", layer, textWidth, kCrossAttention, "cross_");
    }
    return tensors;
}

// The eleven dimensions after the magic; `start` holds at least kModelHeaderSize bytes.
Dimensions readDimensions(QByteArrayView start) {
    Dimensions values{};
    for (int i = 0; i < dimensionCount; ++i) {
        values[i] = qFromLittleEndian<std::int32_t>(start.data() + 4 + 4 * i);
    }
    return values;
}

// The bytes the walk reads, by offset.
class ModelSource {
public:
    virtual ~ModelSource() = default;
    virtual qint64 size() const = 0;
    // The `count` bytes at `offset` (all within size()), valid until the next call.
    virtual QByteArrayView read(qint64 offset, qint64 count) = 0;
};

class MemorySource final : public ModelSource {
public:
    explicit MemorySource(QByteArrayView bytes) : bytes_(bytes) {}
    qint64 size() const override { return bytes_.size(); }
    QByteArrayView read(qint64 offset, qint64 count) override { return bytes_.sliced(offset, count); }

private:
    QByteArrayView bytes_;
};

QString systemMessage(int error) {
    return QString::fromStdString(std::generic_category().message(error));
}

// A regular file, read through a window so that the many small reads of the vocabulary and the tensor
// headers cost few system calls, and the tensor data in between is never read.
class FileSource final : public ModelSource {
public:
    explicit FileSource(const std::filesystem::path& path) {
        // Without blocking: a FIFO in the model's place must not hang the check.
        fd_.value = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd_.value < 0) {
            throw Damaged{QStringLiteral("cannot open the file: %1").arg(systemMessage(errno))};
        }
        struct stat status {};
        if (::fstat(fd_.value, &status) != 0) {
            throw Damaged{QStringLiteral("cannot inspect the file: %1").arg(systemMessage(errno))};
        }
        if (!S_ISREG(status.st_mode)) {
            throw Damaged{QStringLiteral("not a regular file")};
        }
        size_ = status.st_size;
    }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    qint64 size() const override { return size_; }

    QByteArrayView read(qint64 offset, qint64 count) override {
        if (offset < windowStart_ || offset + count > windowStart_ + window_.size()) {
            fill(offset, std::min(size_ - offset, std::max(count, kReadWindow)));
        }
        return QByteArrayView(window_).sliced(offset - windowStart_, count);
    }

private:
    void fill(qint64 offset, qint64 length) {
        window_.resize(length);
        windowStart_ = offset;
        for (qint64 done = 0; done < length;) {
            const ssize_t got =
                ::pread(fd_.value, window_.data() + done, static_cast<std::size_t>(length - done),
                        static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                window_.clear();
                throw Damaged{got == 0
                                  ? QStringLiteral("the file shrank while it was checked")
                                  : QStringLiteral("the file cannot be read: %1").arg(systemMessage(errno))};
            }
            done += got;
        }
    }

    struct Descriptor {
        int value = -1;
        ~Descriptor() {
            if (value >= 0) {
                ::close(value);
            }
        }
    };

    Descriptor fd_;
    qint64 size_ = 0;
    QByteArray window_;
    qint64 windowStart_ = 0;
};

// One pass over the model's sections, in file order.
class ModelWalk {
public:
    explicit ModelWalk(ModelSource& source) : source_(source), size_(source.size()) {}

    void run() {
        const QByteArrayView start = source_.read(0, std::min(size_, kModelHeaderSize));
        if (auto problem = modelHeaderProblem(start)) {
            throw Damaged{*std::move(problem)};
        }
        const Dimensions dimensions = readDimensions(start);
        position_ = kModelHeaderSize;
        walkMelFilters(dimensions);
        walkVocabulary();
        walkTensors(dimensions);
    }

private:
    void walkMelFilters(const Dimensions& dimensions) {
        const std::int32_t mels = int32(u"the mel filters");
        const std::int32_t bins = int32(u"the mel filters");
        if (mels != dimensions[nMels] || bins != kFftBins) {
            throw Damaged{QStringLiteral("mel filters of %1 x %2 where the model has %3 x %4")
                              .arg(mels)
                              .arg(bins)
                              .arg(dimensions[nMels])
                              .arg(kFftBins)};
        }
        skip(std::int64_t{mels} * bins * 4, u"the mel filters");
    }

    void walkVocabulary() {
        // Files hold fewer tokens than the model (the loader makes up the rest); converters of other
        // formats may write more, which the loader keeps. Only the bound of any vocabulary applies.
        const std::int32_t tokens = int32(u"the vocabulary");
        if (tokens < 0 || tokens > kBounds[nVocab].max) {
            throw Damaged{QStringLiteral("a vocabulary of %1 tokens").arg(tokens)};
        }
        for (std::int32_t i = 0; i < tokens; ++i) {
            const auto length = static_cast<std::uint32_t>(int32(u"the vocabulary"));
            skip(length, u"the vocabulary");
        }
    }

    void walkTensors(const Dimensions& dimensions) {
        const ExpectedTensors expected = expectedTensors(dimensions);
        std::set<QByteArray> names;
        while (position_ < size_) {
            if (names.size() == expected.size()) {
                throw Damaged{QStringLiteral("the file goes on after its last tensor (%1 more bytes)")
                                  .arg(size_ - position_)};
            }
            walkTensor(expected, names);
        }
        if (names.size() != expected.size()) {
            throw Damaged{QStringLiteral("the file ends after %1 of the model's %2 tensors")
                              .arg(names.size())
                              .arg(expected.size())};
        }
    }

    void walkTensor(const ExpectedTensors& expected, std::set<QByteArray>& names) {
        const std::int32_t rank = int32(u"a tensor header");
        const std::int32_t nameLength = int32(u"a tensor header");
        const std::int32_t type = int32(u"a tensor header");
        if (rank < 1 || rank > kMaxTensorRank) {
            throw Damaged{QStringLiteral("a tensor of rank %1").arg(rank)};
        }
        if (nameLength < 1 || nameLength > kMaxTensorNameLength) {
            throw Damaged{QStringLiteral("a tensor name of %1 bytes").arg(nameLength)};
        }
        if (!isKnownTensorType(type)) {
            throw Damaged{QStringLiteral("a tensor of unknown type %1").arg(type)};
        }
        Extents extents{1, 1, 1, 1};
        for (std::int32_t i = 0; i < rank; ++i) {
            extents[i] = int32(u"a tensor header");
        }
        const QByteArray name = take(nameLength, u"a tensor header").toByteArray();
        const auto found = expected.find(name);
        if (found == expected.end()) {
            throw Damaged{QStringLiteral("tensor %1 is none of the model's").arg(quoted(name))};
        }
        if (!names.insert(name).second) {
            throw Damaged{QStringLiteral("tensor %1 appears twice").arg(quoted(name))};
        }
        const ExpectedTensor& tensor = found->second;
        // The loader compares the element count and the first three extents; the fourth is 1 in every
        // tensor it makes, so that is all four.
        if (extents != tensor.extents) {
            throw Damaged{QStringLiteral("tensor %1 is %2 where the model's dimensions make it %3")
                              .arg(quoted(name), describe(extents), describe(tensor.extents))};
        }
        // The loader reads the data in the type it made the tensor with, and takes the file's type only
        // when that type's elements fill the same bytes (its own comparison, block size included).
        const auto fileType = static_cast<ggml_type>(type);
        if (tensor.elements() * static_cast<std::int64_t>(ggml_type_size(fileType)) /
                ggml_blck_size(tensor.type) !=
            tensor.bytes()) {
            throw Damaged{QStringLiteral("tensor %1 is of type %2 where the model's weight type makes it %3")
                              .arg(quoted(name), QLatin1String(ggml_type_name(fileType)),
                                   QLatin1String(ggml_type_name(tensor.type)))};
        }
        skip(tensor.bytes(), QStringLiteral("the data of tensor %1").arg(quoted(name)));
    }

    // `what` names the part being read, for the problem when the file ends inside it.
    QByteArrayView take(qint64 count, QAnyStringView what) {
        require(count, what);
        const QByteArrayView bytes = source_.read(position_, count);
        position_ += count;
        return bytes;
    }

    std::int32_t int32(QAnyStringView what) { return qFromLittleEndian<std::int32_t>(take(4, what).data()); }

    void skip(qint64 count, QAnyStringView what) {
        require(count, what);
        position_ += count;
    }

    void require(qint64 count, QAnyStringView what) const {
        if (count > size_ - position_) {
            throw Damaged{
                QStringLiteral("the file ends inside %1 (it has %2 bytes)").arg(what.toString()).arg(size_)};
        }
    }

    ModelSource& source_;
    const qint64 size_;
    qint64 position_ = 0;
};

// Opens a `Source` of `from` and walks it.
template <typename Source, typename From>
std::optional<QString> walkProblem(const From& from) {
    try {
        Source source(from);
        ModelWalk(source).run();
    } catch (Damaged& damaged) {
        return std::move(damaged.problem);
    }
    return std::nullopt;
}

}  // namespace

std::optional<QString> modelHeaderProblem(QByteArrayView start) {
    if (start.size() < kModelHeaderSize) {
        return QStringLiteral("the file is too short for a model (%1 bytes)").arg(start.size());
    }
    if (qFromLittleEndian<std::uint32_t>(start.data()) != kGgmlMagic) {
        return QStringLiteral("the file does not start with the ggml magic");
    }
    const Dimensions values = readDimensions(start);
    for (int i = 0; i < fileType; ++i) {
        if (values[i] <= 0 || values[i] > kBounds[i].max) {
            return QStringLiteral("implausible %1: %2").arg(QLatin1String(kBounds[i].name)).arg(values[i]);
        }
    }
    if (values[nAudioState] != values[nTextState] || values[nAudioState] % values[nAudioHead] != 0 ||
        values[nTextState] % values[nTextHead] != 0) {
        return QStringLiteral("inconsistent model dimensions");
    }
    if (values[fileType] < 0 || !isLoadableFileType(values[fileType] % kQuantisationVersionFactor)) {
        return QStringLiteral("unknown weight type %1").arg(values[fileType]);
    }
    return std::nullopt;
}

std::optional<QString> modelFileProblem(const std::filesystem::path& path) {
    return walkProblem<FileSource>(path);
}

std::optional<QString> modelBytesProblem(QByteArrayView bytes) {
    return walkProblem<MemorySource>(bytes);
}

}  // namespace pelm
