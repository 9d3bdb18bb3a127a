// The INI reader and writer on untrusted bytes: load, set one value, save, reload. The value
// must read back, and every line the write did not touch must come back as the same text.
//
// Input: "section\x1Fkey\x1Fvalue" (UTF-8), a zero byte, then the file's bytes. Without a zero
// byte the whole input is the file and S / k / v are written.

#include "core/IniFile.h"
#include "core/TextCodec.h"

#include <QStringDecoder>

#include <cstddef>
#include <cstdint>

namespace {

void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

// The file's whole text in the encoding its bytes show.
QString TextOf(const QByteArray& bytes, TIniFile::TEncoding encoding) {
    switch (encoding) {
    case TIniFile::TEncoding::Utf16LE:
    case TIniFile::TEncoding::Utf16BE: {
        QStringDecoder decoder(encoding == TIniFile::TEncoding::Utf16LE ? QStringConverter::Utf16LE
                                                                        : QStringConverter::Utf16BE,
                               QStringDecoder::Flag::Stateless);
        return decoder.decode(bytes.mid(2));
    }
    case TIniFile::TEncoding::Windows1252:
        return DecodeWindows1252(bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes);
    case TIniFile::TEncoding::Utf8:
        break;
    }
    return QString::fromUtf8(bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes);
}

bool HasLineBreak(QStringView text) {
    return text.contains(u'\r') || text.contains(u'\n');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    QString section = QStringLiteral("S"), key = QStringLiteral("k"), value = QStringLiteral("v");
    QByteArray file = input;
    const qsizetype zero = input.indexOf('\0');
    if (zero >= 0) {
        const QStringList fields = QString::fromUtf8(input.left(zero)).split(u'\x1F');
        section = fields.value(0);
        key = fields.value(1);
        value = fields.value(2);
        file = input.mid(zero + 1);
    }

    TIniFile ini(QStringLiteral("fuzz.ini"), file);
    const TIniFile::TEncoding before = ini.Encoding();
    const QString oldText = TextOf(file, before);
    const QString oldValue = ini.ReadString(section, key, QString());
    ini.WriteString(section, key, value);
    const QByteArray saved = ini.Contents();
    if (!ini.Modified())
        Check(saved == file || !ini.CanUpdate());

    const TIniFile reloaded(QStringLiteral("fuzz.ini"), saved);
    if (!ini.CanUpdate())
        return 0; // never written: nothing to compare
    // One encoding for the whole file: a UTF-8 file stays UTF-8 and UTF-16 stays UTF-16.
    if (before != TIniFile::TEncoding::Windows1252)
        Check(reloaded.Encoding() == before);
    if (ini.Modified()) {
        QString expected = value;
        expected.replace(u'\r', u' ').replace(u'\n', u' ');
        Check(reloaded.ReadString(section, key, QString()) == expected);
    } else {
        Check(reloaded.ReadString(section, key, QString()) == oldValue);
    }

    // Apart from the one line written (or added), the text is the same, line ends included.
    const QString newText = TextOf(saved, reloaded.Encoding());
    qsizetype prefix = 0;
    const qsizetype shorter = std::min(oldText.size(), newText.size());
    while (prefix < shorter && oldText[prefix] == newText[prefix])
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < shorter - prefix &&
           oldText[oldText.size() - 1 - suffix] == newText[newText.size() - 1 - suffix])
        ++suffix;
    Check(!HasLineBreak(QStringView(oldText).sliced(prefix, oldText.size() - prefix - suffix)));
    return 0;
}
