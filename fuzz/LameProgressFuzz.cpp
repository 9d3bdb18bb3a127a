// lame's console output parsed as the encoder wrapper parses it: any text, split into lines,
// through the encoding and the decoding parser with the column each fixes. A figure posted is
// always a percentage.

#include "jobs/Mp3EncodeThread.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    text.replace(u'\r', u'\n');
    int32_t encodeColumn = 0;
    int32_t decodeColumn = 0;
    const int64_t elapsed = int64_t(size % 5000);
    for (const QString& line : text.split(u'\n')) {
        if (line.trimmed().isEmpty())
            continue;
        if (const auto info = ParseLameEncodeLine(line, encodeColumn))
            if (info->Percent < 1 || info->Percent > 100)
                __builtin_trap();
        if (const auto info = ParseLameDecodeLine(line, decodeColumn, elapsed))
            if (info->Percent < 1 || info->Percent > 100)
                __builtin_trap();
    }
    return 0;
}
