#include "decode_limit.h"

#include <QImageReader>

void miSetDecodeLimit() {
    QImageReader::setAllocationLimit(kMiDecodeLimitMiB);
}
