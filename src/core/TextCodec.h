#pragma once

#include <QByteArray>
#include <QString>

// Windows-1252 is the single-byte encoding of legacy INI files and ID3v1 tags.
QString DecodeWindows1252(QByteArrayView bytes);
// Characters that Windows-1252 lacks become "?".
QByteArray EncodeWindows1252(QStringView text);

bool IsValidUtf8(QByteArrayView bytes);

// UTF-8 when the bytes are valid UTF-8, else Windows-1252.
QString DecodeText(QByteArrayView bytes, bool* wasUtf8 = nullptr);
