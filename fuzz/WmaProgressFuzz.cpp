// trackmere-wmaenc's console output parsed as the WMA wrapper parses it: any text, line by
// line. An error line always contains "ERROR", a done line "100%".

#include "jobs/WMAEncodeThread.h"

#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    text.replace(u'\r', u'\n');
    for (const QString& line : text.split(u'\n')) {
        switch (ParseWmaLine(line)) {
        case TWmaLine::Error:
            if (!line.contains(QStringLiteral("ERROR")))
                __builtin_trap();
            break;
        case TWmaLine::Done:
            if (!line.contains(QStringLiteral("100%")) || line.contains(QStringLiteral("ERROR")))
                __builtin_trap();
            break;
        case TWmaLine::Nothing:
            break;
        }
    }
    return 0;
}
