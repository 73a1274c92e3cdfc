/*
 * Compresses a whole buffer in memory with a single zlib call and throws std::runtime_error when
 * zlib does not complete it.
 */
#include "analytics/Gzip.h"

#include <stdexcept>

#include <zlib.h>

namespace pelm {

QByteArray gzipCompress(QByteArrayView data) {
    z_stream stream{};
    // 15 window bits, plus 16 for a gzip header and trailer instead of zlib's.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("gzip: the compressor could not be set up");
    }
    // deflateBound() gives the worst-case size for this stream, so one Z_FINISH call has room to
    // complete; truncate() later cuts off the unused tail.
    QByteArray out(static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(data.size()))),
                   Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    const auto written = static_cast<qsizetype>(stream.total_out);
    deflateEnd(&stream);
    // Any other result means the gzip trailer was not written and the output is incomplete.
    if (result != Z_STREAM_END) {
        throw std::runtime_error("gzip: the body could not be compressed");
    }
    out.truncate(written);
    return out;
}

}  // namespace pelm
