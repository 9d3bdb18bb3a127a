#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstdint>
#include <vector>

// An INI file with the semantics of the Windows profile functions: section and key names
// match without regard to case, the first of duplicate keys wins, a value is the text after
// the first "=" with surrounding blanks and one pair of enclosing double quotes removed.
// Writes change one line (or add it) and keep every other byte; UpdateFile replaces the
// file atomically. Text is UTF-8; a file that is not valid UTF-8 is read and written as
// Windows-1252.
class TIniFile {
public:
    explicit TIniFile(QString fileName);

    const QString& FileName() const { return FileName_; }

    bool SectionExists(const QString& section) const;
    bool ValueExists(const QString& section, const QString& key) const;
    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    // Decimal text only; anything else (or a missing key) gives def.
    int32_t ReadInteger(const QString& section, const QString& key, int32_t def) const;
    // Read as an integer; any non-zero value is true.
    bool ReadBool(const QString& section, const QString& key, bool def) const;

    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int32_t value);
    void WriteBool(const QString& section, const QString& key, bool value);

    bool Modified() const { return Modified_; }
    // Writes pending changes through a temporary file and a rename. On failure the old file
    // stays as it was and false is returned.
    bool UpdateFile();

private:
    enum class TLineKind { Other, Section, Key };
    struct TLine {
        QByteArray Bytes; // as in the file, without the line end
        QByteArray Eol;   // "\r\n", "\n" or "" for a last line without one
        TLineKind Kind = TLineKind::Other;
        QString Name;  // section or key name, trimmed
        QString Value; // key lines: the decoded value
    };
    struct TSectionIndex {
        int HeaderLine = -1;
        int LastLine = -1; // last non-blank line of the section
        QHash<QString, int> Keys;
    };

    void Parse(const QByteArray& content);
    TLine ParseLine(QByteArray bytes, QByteArray eol) const;
    void RebuildIndex();
    const TSectionIndex* FindSection(const QString& section) const;
    int FindKey(const QString& section, const QString& key) const;
    QByteArray Encode(const QString& text) const;

    QString FileName_;
    QByteArray Bom_;
    bool Utf8_ = true;
    QByteArray DefaultEol_ = "\n";
    std::vector<TLine> Lines_;
    QHash<QString, TSectionIndex> Index_;
    bool Modified_ = false;
};

// Strict decimal parse of a whole text into a signed 32-bit value.
bool ParseInt32(const QString& text, int32_t& out);
