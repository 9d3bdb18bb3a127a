/*
 * Reads and rewrites INI text and keeps every byte it does not change. Load picks the encoding
 * from a byte-order mark or a UTF-8 check. Parse splits the text into TLine entries chained by
 * Next and indexes the first header of each section. A section's key lines are parsed only when
 * Keys first looks at that section. WriteString edits a key line in place or links a new one after
 * the section's last non-blank line, and first switches a Windows-1252 file to UTF-8 when the text
 * would not fit. Contents follows the chain from Head_ to rebuild the bytes, and UpdateFile saves
 * them unless WriteBlock_ was set at load.
 */
#include "core/IniFile.h"

#include "core/TextCodec.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace {

const QByteArray kLf = QByteArrayLiteral("\n");
const QByteArray kCrLf = QByteArrayLiteral("\r\n");
const QByteArray kCrCrLf = QByteArrayLiteral("\r\r\n");
const QByteArray kCr = QByteArrayLiteral("\r");

// The same test as IsValidUtf8, without decoding the whole file.
bool IsUtf8(QByteArrayView bytes) {
    // Pure ASCII passes this test, so an ASCII file is held as Utf8.
    return bytes.isValidUtf8();
}

// QString::fromUtf8 drops a leading byte-order mark; inside a file it is a character like any
// other (a key may start with one), so it is kept.
QString FromUtf8(QByteArrayView bytes) {
    QString text = QString::fromUtf8(bytes);
    if (bytes.startsWith("\xEF\xBB\xBF")) // fromUtf8 drops exactly one
        text.prepend(QChar(0xFEFF));
    return text;
}

QString FoldName(const QString& name) {
    // Folding lets "Common" and "COMMON" find the same index entry.
    return name.toCaseFolded();
}

bool IsBlankBytes(const QByteArray& bytes) {
    // trimmed() removes all ASCII whitespace, so a line of spaces, tabs or other whitespace counts
    // as blank.
    return bytes.trimmed().isEmpty();
}

QString TrimBlanks(const QString& text) {
    // Only spaces and tabs count here, unlike IsBlankBytes; other whitespace stays part of a name
    // or value.
    qsizetype b = 0, e = text.size();
    while (b < e && (text[b] == u' ' || text[b] == u'\t'))
        ++b;
    while (e > b && (text[e - 1] == u' ' || text[e - 1] == u'\t'))
        --e;
    return text.mid(b, e - b);
}

QString UnquoteValue(const QString& raw) {
    QString v = TrimBlanks(raw);
    // Only one pair is removed: `  "a b"  ` gives `a b`, and `""x""` gives `"x"`. A lone `"` is
    // kept.
    if (v.size() >= 2 && v.front() == u'"' && v.back() == u'"')
        v = v.mid(1, v.size() - 2);
    return v;
}

// Quotes a value that would otherwise not read back as written.
QString QuoteValue(QString value) {
    // A value must stay on its own line, so line breaks become spaces.
    value.replace(u'\r', u' ');
    value.replace(u'\n', u' ');
    // Example: " x" is written as `" x"` so that UnquoteValue keeps the leading blank. `"q"` is
    // wrapped again because reading strips only the outer pair.
    const bool needs = value != TrimBlanks(value) ||
                       (value.size() >= 2 && value.front() == u'"' && value.back() == u'"');
    return needs ? u'"' + value + u'"' : value;
}

bool HasLineBreak(const QString& text) {
    return text.contains(u'\r') || text.contains(u'\n');
}

bool IsWritableSectionName(const QString& name) {
    // A "]" inside the name would end the header early when it is read back.
    return !name.isEmpty() && !name.contains(u']') && !HasLineBreak(name);
}

bool IsWritableKeyName(const QString& name) {
    // An "=" in the name would split the line at the wrong place, and a leading "[" would read as
    // a section header.
    return !name.isEmpty() && !name.startsWith(u'[') && !name.contains(u'=') && !HasLineBreak(name);
}

bool FitsWindows1252(const QString& text) {
    // Text fits only if a Windows-1252 round trip gives it back unchanged. All-ASCII text skips
    // the round trip.
    for (QChar c : text)
        if (c.unicode() >= 0x80)
            return DecodeWindows1252(EncodeWindows1252(text)) == text;
    return true;
}

QStringConverter::Encoding Utf16Of(TIniFile::TEncoding e) {
    return e == TIniFile::TEncoding::Utf16BE ? QStringConverter::Utf16BE
                                             : QStringConverter::Utf16LE;
}

QByteArray ToUtf16(const QString& text, TIniFile::TEncoding e) {
    QStringEncoder encoder(Utf16Of(e), QStringEncoder::Flag::Stateless);
    return encoder.encode(text);
}

} // namespace

// Accepts an optional sign and then one or more ASCII digits, with no blanks: "-2147483648"
// passes, while "2147483648", "+", " 1" and "1e3" fail.
bool ParseInt32(const QString& text, int32_t& out) {
    if (text.isEmpty())
        return false;
    qsizetype i = 0;
    bool negative = false;
    if (text[0] == u'-' || text[0] == u'+') {
        negative = text[0] == u'-';
        i = 1;
    }
    if (i == text.size())
        return false;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return false;
        value = value * 10 + (c - u'0');
        // Each step stays at most INT32_MAX + 1, so value * 10 + 9 cannot overflow int64_t, and
        // the extra one lets INT32_MIN through.
        if (value > int64_t(INT32_MAX) + 1)
            return false;
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX || value < INT32_MIN)
        return false;
    out = int32_t(value);
    return true;
}

TIniFile::TIniFile(QString fileName) : FileName_(std::move(fileName)) {
    struct stat st;
    const QByteArray path = QFile::encodeName(FileName_);
    // lstat does not follow links, so a link with a missing target counts as present. It then
    // fails to open and blocks writing. Other stat errors also fall through to the read attempt.
    if (::lstat(path.constData(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
        Load(QByteArray()); // no file yet: the first update creates it
        return;
    }
    // Anything else that is there must be read whole, or it would be replaced by a file
    // holding only what this run writes.
    QFile file(FileName_);
    QByteArray content;
    if (!file.open(QIODevice::ReadOnly)) {
        WriteBlock_ = file.errorString();
    } else {
        content = file.readAll();
        // A read that fails partway also blocks writing, so a half-read file is never saved back.
        if (file.error() != QFileDevice::NoError)
            WriteBlock_ = file.errorString();
    }
    if (!WriteBlock_.isEmpty()) {
        WriteBlock_ = FileName_ + QStringLiteral(" cannot be read (") + WriteBlock_ +
                      QStringLiteral("); it is left as it is");
        ErrorString_ = WriteBlock_;
        // The object reads as empty, and WriteBlock_ makes UpdateFile refuse.
        content.clear();
    }
    Load(content);
}

TIniFile::TIniFile(QString fileName, const QByteArray& content) : FileName_(std::move(fileName)) {
    Load(content);
}

void TIniFile::Load(const QByteArray& content) {
    // FF FE marks little-endian and FE FF big-endian. Bom_ keeps the mark so Contents writes it
    // back.
    if (content.startsWith("\xFF\xFE") || content.startsWith("\xFE\xFF")) {
        Encoding_ = content.startsWith("\xFF\xFE") ? TEncoding::Utf16LE : TEncoding::Utf16BE;
        Bom_ = content.left(2);
        const QByteArray body = content.mid(2);
        QStringDecoder decoder(Utf16Of(Encoding_), QStringDecoder::Flag::Stateless);
        // Held as UTF-8, the one-byte characters "=", "[" and line ends can be found by byte
        // offset in Parse.
        const QByteArray utf8 = QString(decoder.decode(body)).toUtf8();
        // Held as UTF-8 and written back as UTF-16; text that would not come back byte for
        // byte (an odd byte, a lone surrogate) must not be written.
        if (ToUtf16(FromUtf8(utf8), Encoding_) != body) {
            WriteBlock_ = FileName_ + QStringLiteral(" is not valid UTF-16; it is left as it is");
            ErrorString_ = WriteBlock_;
        }
        Parse(utf8);
        return;
    }
    QByteArray data = content;
    if (data.startsWith("\xEF\xBB\xBF")) {
        Bom_ = data.left(3);
        data.remove(0, 3);
    }
    // A UTF-8 mark is stripped before the test; Contents puts Bom_ back in front.
    Encoding_ = IsUtf8(data) ? TEncoding::Utf8 : TEncoding::Windows1252;
    Parse(data);
}

void TIniFile::Parse(QByteArray data) {
    // Lines point into the file's text, which the object keeps, until they are written.
    Source_ = std::move(data);
    const QByteArray& text = Source_;
    const char* p = text.constData();
    const qsizetype size = text.size();
    qsizetype start = 0;
    while (start < size) {
        qsizetype end = start;
        // Scans to the next CR or LF; a last line without either ends at the end of the text.
        while (end < size && p[end] != '\n' && p[end] != '\r')
            ++end;
        QByteArray eol;
        qsizetype next = end;
        if (end < size) {
            // CR CR LF (a CR LF file saved through a text-mode writer) and a lone CR (old
            // Mac editors) end a line as LF and CR LF do.
            if (p[end] == '\n') {
                eol = kLf;
            } else if (end + 2 < size && p[end + 1] == '\r' && p[end + 2] == '\n') {
                eol = kCrCrLf;
            } else if (end + 1 < size && p[end + 1] == '\n') {
                eol = kCrLf;
            } else {
                eol = kCr;
            }
            next = end + eol.size();
            // The first line end found is used for every added line. A file with none uses LF.
            if (DefaultEol_.isEmpty())
                DefaultEol_ = eol;
        }
        const TLineIt line =
            Append(ParseLine(QByteArray::fromRawData(p + start, end - start), std::move(eol)));
        // Only headers are classified here; key lines wait until Keys looks at their section.
        if (Lines_[size_t(line)].Kind == TLineKind::Section)
            AddSection(line);
        start = next;
    }
    if (DefaultEol_.isEmpty())
        DefaultEol_ = kLf;
}

QString TIniFile::Decode(QByteArrayView bytes) const {
    return Encoding_ == TEncoding::Windows1252 ? DecodeWindows1252(bytes) : FromUtf8(bytes);
}

TIniFile::TLine TIniFile::ParseLine(QByteArray bytes, QByteArray eol) const {
    TLine line;
    line.Bytes = std::move(bytes);
    line.Eol = std::move(eol);
    const QByteArray& b = line.Bytes;
    qsizetype first = 0;
    while (first < b.size() && (b[first] == ' ' || b[first] == '\t'))
        ++first;
    if (first < b.size() && b[first] == '[') {
        const QString trimmed = TrimBlanks(Decode(b));
        const qsizetype close = trimmed.indexOf(u']');
        line.Kind = TLineKind::Section;
        // The name is the text between "[" and the first "]", trimmed. Without "]" it is the rest
        // of the line: "  [ CD ] x" gives "CD".
        line.Name = TrimBlanks(trimmed.mid(1, close < 0 ? -1 : close - 1));
    }
    return line;
}

void TIniFile::ParseKey(TLine& line) const {
    // "=" is one byte in every encoding held here, so the byte offset splits the text.
    const qsizetype eq = line.Bytes.indexOf('=');
    // With no "=" or "=" first, the line is not a key and stays Other, as it does when the name is
    // only blanks.
    if (eq <= 0)
        return;
    QString name = TrimBlanks(Decode(QByteArrayView(line.Bytes).first(eq)));
    if (name.isEmpty())
        return;
    line.Kind = TLineKind::Key;
    line.Name = std::move(name);
    // A byte offset, so ReadString slices the value without decoding the name again.
    line.ValueAt = int(eq + 1);
}

void TIniFile::AddSection(TLineIt line) {
    // Later duplicates of a section are not read.
    const QString folded = FoldName(Lines_[size_t(line)].Name);
    if (!Index_.contains(folded)) {
        TSectionIndex& s = Index_[folded];
        s.Header = line;
        s.Last = line;
    }
}

// A section's keys are looked at when the section is first used, so loading a large file to
// change one section costs no more than splitting it into lines.
TIniFile::TSectionIndex& TIniFile::Keys(TSectionIndex& s) const {
    // The scan runs once per section and stops at the next header of any section, so lines under a
    // later duplicate header are not included.
    if (s.KeysRead)
        return s;
    s.KeysRead = true;
    for (TLineIt i = Lines_[size_t(s.Header)].Next;
         i >= 0 && Lines_[size_t(i)].Kind != TLineKind::Section; i = Lines_[size_t(i)].Next) {
        TLine& line = Lines_[size_t(i)];
        if (IsBlankBytes(line.Bytes))
            continue;
        // Last also moves past comment lines but not past blank ones. New keys therefore go before
        // trailing blank lines.
        s.Last = i;
        if (line.Kind == TLineKind::Other)
            ParseKey(line);
        if (line.Kind == TLineKind::Key) {
            const QString folded = FoldName(line.Name);
            // Only the first of duplicate keys is indexed.
            if (!s.Keys.contains(folded))
                s.Keys.insert(folded, i);
        }
    }
    return s;
}

TIniFile::TSectionIndex* TIniFile::FindSection(const QString& section) const {
    // Trimmed and folded the same way stored names are.
    auto it = Index_.find(FoldName(TrimBlanks(section)));
    return it == Index_.end() ? nullptr : &it.value();
}

const TIniFile::TLine* TIniFile::FindKey(const QString& section, const QString& key) const {
    TSectionIndex* s = FindSection(section);
    if (!s)
        return nullptr;
    const TSectionIndex& keys = Keys(*s);
    auto it = keys.Keys.constFind(FoldName(TrimBlanks(key)));
    return it == keys.Keys.constEnd() ? nullptr : &Lines_[size_t(it.value())];
}

bool TIniFile::SectionExists(const QString& section) const {
    return FindSection(section);
}

bool TIniFile::ValueExists(const QString& section, const QString& key) const {
    return FindKey(section, key);
}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& def) const {
    const TLine* line = FindKey(section, key);
    // Everything after the first "=" is decoded, trimmed and unquoted: `Port = " 80 "` gives " 80
    // ".
    return line ? UnquoteValue(Decode(QByteArrayView(line->Bytes).sliced(line->ValueAt))) : def;
}

int32_t TIniFile::ReadInteger(const QString& section, const QString& key, int32_t def) const {
    if (!FindKey(section, key))
        return def;
    int32_t value = 0;
    // ReadString trims blanks, so "Key= 12 " gives 12, while "12abc", "0x10" and an empty value
    // give def.
    return ParseInt32(ReadString(section, key, QString()), value) ? value : def;
}

bool TIniFile::ReadBool(const QString& section, const QString& key, bool def) const {
    // Example: "2" and "-1" read as true, and "yes" falls back to def.
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TIniFile::ConvertToUtf8() {
    for (TLine& line : Lines_) {
        // Every line is re-encoded, unchanged ones included, so the file holds one encoding.
        // ValueAt is recomputed because multi-byte characters before "=" shift the offset.
        line.Bytes = DecodeWindows1252(line.Bytes).toUtf8();
        if (line.Kind == TLineKind::Key)
            line.ValueAt = int(line.Bytes.indexOf('=') + 1);
    }
    Encoding_ = TEncoding::Utf8;
}

void TIniFile::MakeRoomFor(const QString& text) {
    // Text the file cannot hold as Windows-1252 would be lost as "?": the whole file becomes
    // UTF-8 instead.
    if (Encoding_ == TEncoding::Windows1252 && !FitsWindows1252(text))
        ConvertToUtf8();
}

QByteArray TIniFile::Encode(const QString& text) const {
    return Encoding_ == TEncoding::Windows1252 ? EncodeWindows1252(text) : text.toUtf8();
}

TIniFile::TLineIt TIniFile::Append(TLine line) {
    // Lines_ only grows; the position in the file comes from the Next links, not from the vector
    // order.
    const TLineIt at = TLineIt(Lines_.size());
    line.Next = -1;
    if (Tail_ >= 0) {
        TLine& last = Lines_[size_t(Tail_)];
        // The old last line gets a line end so the new line starts on a line of its own.
        if (last.Eol.isEmpty())
            last.Eol = DefaultEol_;
        last.Next = at;
    } else {
        Head_ = at;
    }
    Lines_.push_back(std::move(line));
    Tail_ = at;
    return at;
}

TIniFile::TLineIt TIniFile::InsertAfter(TLineIt after, TLine line) {
    const TLineIt at = TLineIt(Lines_.size());
    // The reference is used only before push_back, which may move the vector's elements.
    TLine& before = Lines_[size_t(after)];
    if (before.Eol.isEmpty())
        before.Eol = DefaultEol_;
    line.Next = before.Next;
    before.Next = at;
    Lines_.push_back(std::move(line));
    // Tail_ follows an insert after the last line so that Append keeps adding at the end.
    if (Tail_ == after)
        Tail_ = at;
    return at;
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    const QString sectionName = TrimBlanks(section);
    const QString keyName = TrimBlanks(key);
    // Names are trimmed as on reading, and a name that could not be read back is ignored without a
    // change.
    if (!IsWritableSectionName(sectionName) || !IsWritableKeyName(keyName))
        return;
    TSectionIndex* s = FindSection(sectionName);
    if (s) {
        auto keyIt = Keys(*s).Keys.find(FoldName(keyName));
        if (keyIt != s->Keys.end()) {
            TLine& line = Lines_[size_t(keyIt.value())];
            // The key keeps its spelling in the file, so writing "port" to a line "Port = 80"
            // gives "Port=80".
            const QString text = line.Name + u'=' + QuoteValue(value);
            // Identical text leaves Modified_ unchanged, so UpdateFile has nothing to write.
            if (Decode(line.Bytes) == text)
                return;
            // The conversion must happen before Encode, since it changes the encoding Encode uses.
            MakeRoomFor(text);
            line.Bytes = Encode(text);
            line.ValueAt = int(line.Bytes.indexOf('=') + 1);
            Modified_ = true;
            return;
        }
    }

    const QString keyText = keyName + u'=' + QuoteValue(value);
    const QString header = s ? QString() : u'[' + sectionName + u']';
    // The key and the header are checked together, so the file is converted at most once, before
    // either is encoded.
    MakeRoomFor(keyText + header);
    TLine keyLine = ParseLine(Encode(keyText), DefaultEol_);
    // A key name cannot start with "[", so ParseLine leaves the line as Other and ParseKey makes
    // it a key.
    ParseKey(keyLine);
    if (!s) {
        // A blank line separates a new section unless the file is empty or already ends with a
        // blank line.
        if (Tail_ >= 0 && !IsBlankBytes(Lines_[size_t(Tail_)].Bytes))
            Append(ParseLine(QByteArray(), DefaultEol_));
        const TLineIt headerLine = Append(ParseLine(Encode(header), DefaultEol_));
        AddSection(headerLine);
        // The section index is looked up again after AddSection. KeysRead is set because the new
        // section has no other lines to scan.
        s = FindSection(sectionName);
        s->KeysRead = true;
        s->Last = Append(std::move(keyLine));
    } else {
        // After the last non-blank line, so the key stays inside its section even when the section
        // is followed by blank lines and another header.
        s->Last = InsertAfter(s->Last, std::move(keyLine));
    }
    // Indexing the new line makes a second write of the same key replace it instead of adding
    // another.
    s->Keys.insert(FoldName(keyName), s->Last);
    Modified_ = true;
}

void TIniFile::WriteInteger(const QString& section, const QString& key, int32_t value) {
    WriteString(section, key, QString::number(value));
}

void TIniFile::WriteBool(const QString& section, const QString& key, bool value) {
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

QByteArray TIniFile::Contents() const {
    qsizetype size = Bom_.size();
    // The reservation counts the bytes as held, before any UTF-16 conversion.
    for (const TLine& line : Lines_)
        size += line.Bytes.size() + line.Eol.size();
    QByteArray out;
    out.reserve(size);
    out += Bom_;
    // Follows the chain, so lines inserted in the middle come out in place.
    for (TLineIt i = Head_; i >= 0; i = Lines_[size_t(i)].Next) {
        out += Lines_[size_t(i)].Bytes;
        out += Lines_[size_t(i)].Eol;
    }
    const QByteArrayView body = QByteArrayView(out).sliced(Bom_.size());
    if (Encoding_ == TEncoding::Utf16LE || Encoding_ == TEncoding::Utf16BE)
        return Bom_ + ToUtf16(FromUtf8(body), Encoding_);
    // Windows-1252 text whose only bytes that were not UTF-8 were just replaced would read
    // back as UTF-8 and change its other characters: such a file is written as UTF-8.
    if (Encoding_ == TEncoding::Windows1252 && IsUtf8(body) &&
        std::any_of(body.cbegin(), body.cend(), [](char c) { return uchar(c) >= 0x80; }))
        return Bom_ + DecodeWindows1252(body).toUtf8();
    // Otherwise the bytes stay as held: UTF-8, or Windows-1252 that still has a byte that is not
    // valid UTF-8.
    return out;
}

bool TIniFile::UpdateFile() {
    // With nothing changed this returns true, even for a file that could not be read.
    if (!Modified_)
        return true;
    if (!WriteBlock_.isEmpty()) {
        ErrorString_ = WriteBlock_;
        return false;
    }
    const QByteArray out = Contents();
    QSaveFile file(FileName_);
    // QSaveFile writes to a temporary file that commit renames over the target. cancelWriting
    // drops the temporary, so the old file stays.
    if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size() || !file.commit()) {
        ErrorString_ =
            FileName_ + QStringLiteral(" cannot be written (") + file.errorString() + u')';
        file.cancelWriting();
        return false;
    }
    ErrorString_.clear();
    // Cleared only on success, so a failed update keeps its changes and can be tried again.
    Modified_ = false;
    return true;
}
