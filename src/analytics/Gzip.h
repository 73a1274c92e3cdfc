#pragma once
// gzip (RFC 1952) compression of a request body; Qt has no encoder for it.

#include <QByteArray>
#include <QByteArrayView>

namespace pelm {

// The gzip member holding `data`.
QByteArray gzipCompress(QByteArrayView data);

}  // namespace pelm
