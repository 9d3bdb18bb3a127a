#include "core/IniFile.h"

#include "core/TextCodec.h"

#include <QFile>
#include <QSaveFile>

namespace {

QString FoldName(const QString& name) {
    return name.toCaseFolded();
}

bool IsBlankBytes(const QByteArray& bytes) {
    return bytes.trimmed().isEmpty();
}

QString TrimBlanks(const QString& text) {
    qsizetype b = 0, e = text.size();
    while (b < e && (text[b] == u' ' || text[b] == u'\t'))
        ++b;
    while (e > b && (text[e - 1] == u' ' || text[e - 1] == u'\t'))
        --e;
    return text.mid(b, e - b);
}

QString UnquoteValue(const QString& raw) {
    QString v = TrimBlanks(raw);
    if (v.size() >= 2 && v.front() == u'"' && v.back() == u'"')
        v = v.mid(1, v.size() - 2);
    return v;
}

// Quotes a value that would otherwise not read back as written.
QString QuoteValue(QString value) {
    value.replace(u'\r', u' ');
    value.replace(u'\n', u' ');
    const bool needs = value != TrimBlanks(value) ||
                       (value.size() >= 2 && value.front() == u'"' && value.back() == u'"');
    return needs ? u'"' + value + u'"' : value;
}

} // namespace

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
    QFile file(FileName_);
    if (file.open(QIODevice::ReadOnly))
        Parse(file.readAll());
    RebuildIndex();
}

void TIniFile::Parse(const QByteArray& content) {
    QByteArray data = content;
    if (data.startsWith("\xEF\xBB\xBF")) {
        Bom_ = data.left(3);
        data.remove(0, 3);
    }
    Utf8_ = IsValidUtf8(data);
    qsizetype start = 0;
    bool eolChosen = false;
    while (start < data.size()) {
        qsizetype nl = data.indexOf('\n', start);
        QByteArray bytes, eol;
        if (nl < 0) {
            bytes = data.mid(start);
            start = data.size();
        } else {
            bytes = data.mid(start, nl - start);
            eol = "\n";
            if (bytes.endsWith('\r')) {
                bytes.chop(1);
                eol = "\r\n";
            }
            start = nl + 1;
            if (!eolChosen) {
                DefaultEol_ = eol;
                eolChosen = true;
            }
        }
        Lines_.push_back(ParseLine(std::move(bytes), std::move(eol)));
    }
}

TIniFile::TLine TIniFile::ParseLine(QByteArray bytes, QByteArray eol) const {
    TLine line;
    line.Bytes = std::move(bytes);
    line.Eol = std::move(eol);
    const QString text = Utf8_ ? QString::fromUtf8(line.Bytes) : DecodeWindows1252(line.Bytes);
    const QString trimmed = TrimBlanks(text);
    if (trimmed.startsWith(u'[')) {
        qsizetype close = trimmed.indexOf(u']');
        line.Kind = TLineKind::Section;
        line.Name = TrimBlanks(trimmed.mid(1, close < 0 ? -1 : close - 1));
        return line;
    }
    const qsizetype eq = text.indexOf(u'=');
    if (eq > 0) {
        const QString name = TrimBlanks(text.left(eq));
        if (!name.isEmpty()) {
            line.Kind = TLineKind::Key;
            line.Name = name;
            line.Value = text.mid(eq + 1);
        }
    }
    return line;
}

void TIniFile::RebuildIndex() {
    Index_.clear();
    TSectionIndex* current = nullptr;
    for (int i = 0; i < int(Lines_.size()); ++i) {
        const TLine& line = Lines_[size_t(i)];
        if (line.Kind == TLineKind::Section) {
            const QString folded = FoldName(line.Name);
            if (Index_.contains(folded)) {
                current = nullptr; // later duplicates of a section are not read
            } else {
                current = &Index_[folded];
                current->HeaderLine = i;
                current->LastLine = i;
            }
            continue;
        }
        if (!current)
            continue;
        if (!IsBlankBytes(line.Bytes))
            current->LastLine = i;
        if (line.Kind == TLineKind::Key) {
            const QString folded = FoldName(line.Name);
            if (!current->Keys.contains(folded))
                current->Keys.insert(folded, i);
        }
    }
}

const TIniFile::TSectionIndex* TIniFile::FindSection(const QString& section) const {
    auto it = Index_.constFind(FoldName(TrimBlanks(section)));
    return it == Index_.constEnd() ? nullptr : &it.value();
}

int TIniFile::FindKey(const QString& section, const QString& key) const {
    const TSectionIndex* s = FindSection(section);
    if (!s)
        return -1;
    return s->Keys.value(FoldName(TrimBlanks(key)), -1);
}

bool TIniFile::SectionExists(const QString& section) const {
    return FindSection(section);
}

bool TIniFile::ValueExists(const QString& section, const QString& key) const {
    return FindKey(section, key) >= 0;
}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& def) const {
    const int line = FindKey(section, key);
    return line < 0 ? def : UnquoteValue(Lines_[size_t(line)].Value);
}

int32_t TIniFile::ReadInteger(const QString& section, const QString& key, int32_t def) const {
    const int line = FindKey(section, key);
    if (line < 0)
        return def;
    int32_t value = 0;
    return ParseInt32(UnquoteValue(Lines_[size_t(line)].Value), value) ? value : def;
}

bool TIniFile::ReadBool(const QString& section, const QString& key, bool def) const {
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

QByteArray TIniFile::Encode(const QString& text) const {
    return Utf8_ ? text.toUtf8() : EncodeWindows1252(text);
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    const QString sectionName = TrimBlanks(section);
    const QString keyName = TrimBlanks(key);
    const int existing = FindKey(sectionName, keyName);
    if (existing >= 0) {
        TLine& line = Lines_[size_t(existing)];
        QByteArray bytes = Encode(line.Name + u'=' + QuoteValue(value));
        if (bytes != line.Bytes) {
            line = ParseLine(std::move(bytes), line.Eol);
            Modified_ = true;
        }
        return;
    }

    QByteArray keyBytes = Encode(keyName + u'=' + QuoteValue(value));
    const TSectionIndex* s = FindSection(sectionName);
    size_t insertAt;
    if (s) {
        insertAt = size_t(s->LastLine) + 1;
    } else {
        if (!Lines_.empty() && !IsBlankBytes(Lines_.back().Bytes)) {
            if (Lines_.back().Eol.isEmpty())
                Lines_.back().Eol = DefaultEol_;
            Lines_.push_back(ParseLine(QByteArray(), DefaultEol_));
        }
        if (!Lines_.empty() && Lines_.back().Eol.isEmpty())
            Lines_.back().Eol = DefaultEol_;
        Lines_.push_back(ParseLine(Encode(u'[' + sectionName + u']'), DefaultEol_));
        insertAt = Lines_.size();
    }
    if (insertAt > 0 && Lines_[insertAt - 1].Eol.isEmpty())
        Lines_[insertAt - 1].Eol = DefaultEol_;
    Lines_.insert(Lines_.begin() + qsizetype(insertAt),
                  ParseLine(std::move(keyBytes), DefaultEol_));
    Modified_ = true;
    RebuildIndex();
}

void TIniFile::WriteInteger(const QString& section, const QString& key, int32_t value) {
    WriteString(section, key, QString::number(value));
}

void TIniFile::WriteBool(const QString& section, const QString& key, bool value) {
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool TIniFile::UpdateFile() {
    if (!Modified_)
        return true;
    QByteArray out = Bom_;
    for (const TLine& line : Lines_) {
        out += line.Bytes;
        out += line.Eol;
    }
    QSaveFile file(FileName_);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(out) != out.size()) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit())
        return false;
    Modified_ = false;
    return true;
}
