#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstdint>
#include <vector>

// An INI file with the semantics of the Windows profile functions: section and key names
// match without regard to case, the first of duplicate keys wins, a value is the text after
// the first "=" with surrounding blanks and one pair of enclosing double quotes removed.
// Lines end in LF, CR LF, CR CR LF or a lone CR. Writes change one line (or add it) and keep
// every other byte; UpdateFile replaces the file atomically.
// Text is UTF-8; a file that is not valid UTF-8 is Windows-1252, and one with a UTF-16
// byte-order mark is UTF-16. A Windows-1252 file that is given a value it cannot hold is
// rewritten as UTF-8 as a whole, so no file ever holds two encodings.
// A file that exists but cannot be read reads as empty and is never written over.
class TIniFile {
public:
    enum class TEncoding { Utf8, Windows1252, Utf16LE, Utf16BE };

    explicit TIniFile(QString fileName);
    // As if the file held content (nothing is read from disk).
    TIniFile(QString fileName, const QByteArray& content);

    const QString& FileName() const { return FileName_; }
    TEncoding Encoding() const { return Encoding_; }
    // Why the file cannot be written back (it exists and could not be read, or it cannot be
    // written in its own encoding without loss); empty when it can.
    const QString& ErrorString() const { return ErrorString_; }
    bool CanUpdate() const { return WriteBlock_.isEmpty(); }

    bool SectionExists(const QString& section) const;
    bool ValueExists(const QString& section, const QString& key) const;
    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    // Decimal text only; anything else (or a missing key) gives def.
    int32_t ReadInteger(const QString& section, const QString& key, int32_t def) const;
    // Read as an integer; any non-zero value is true.
    bool ReadBool(const QString& section, const QString& key, bool def) const;

    // A section or key name that could not be read back as written (empty, a line break, "="
    // or a leading "[" in a key, "]" in a section) is not written.
    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int32_t value);
    void WriteBool(const QString& section, const QString& key, bool value);

    bool Modified() const { return Modified_; }
    // The bytes the file would hold now.
    QByteArray Contents() const;
    // Writes pending changes through a temporary file and a rename. On failure (or when the
    // file could not be read) the old file stays as it was, ErrorString says why and false
    // is returned.
    bool UpdateFile();

private:
    enum class TLineKind : uint8_t { Other, Section, Key };
    struct TLine {
        QByteArray Bytes; // as in the file (UTF-16 files: as UTF-8), without the line end
        QByteArray Eol;   // "\n", "\r\n", "\r\r\n", "\r", or "" for a last line without one
        TLineKind Kind = TLineKind::Other; // Key once its section has been looked at
        int ValueAt = 0;                   // key lines: where the value's bytes start
        QString Name;                      // section or key name, trimmed
        int Next = -1;                     // the line after this one in the file
    };
    using TLineIt = int; // index into Lines_
    struct TSectionIndex {
        TLineIt Header;
        TLineIt Last; // last non-blank line of the section, once KeysRead
        QHash<QString, TLineIt> Keys;
        bool KeysRead = false;
    };

    void Load(const QByteArray& content);
    void Parse(QByteArray data);
    TLine ParseLine(QByteArray bytes, QByteArray eol) const;
    void ParseKey(TLine& line) const;
    void AddSection(TLineIt line);
    TSectionIndex& Keys(TSectionIndex& s) const;
    TSectionIndex* FindSection(const QString& section) const;
    const TLine* FindKey(const QString& section, const QString& key) const;
    QString Decode(QByteArrayView bytes) const;
    QByteArray Encode(const QString& text) const;
    void MakeRoomFor(const QString& text);
    void ConvertToUtf8();
    TLineIt Append(TLine line);
    TLineIt InsertAfter(TLineIt at, TLine line);

    QString FileName_;
    QString ErrorString_;
    QString WriteBlock_; // why the file must never be written (it could not be read whole)
    QByteArray Bom_;
    QByteArray Source_; // the text the unchanged lines point into
    TEncoding Encoding_ = TEncoding::Utf8;
    QByteArray DefaultEol_;
    // Filled in as sections are used, also by the reading functions.
    // Lines in the order read, each linked to the next in the file: a line added in the middle
    // costs no move of the others.
    mutable std::vector<TLine> Lines_;
    TLineIt Head_ = -1;
    TLineIt Tail_ = -1;
    mutable QHash<QString, TSectionIndex> Index_;
    bool Modified_ = false;
};

// Strict decimal parse of a whole text into a signed 32-bit value.
bool ParseInt32(const QString& text, int32_t& out);
