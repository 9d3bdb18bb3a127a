// The ID3v1 reader on untrusted files: any bytes, any length. Reading must end cleanly, and a
// tag that was read must write back into a copy and read back the same.

#include "tags/id3.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// A file in memory, reachable by path.
class TMemFile {
public:
    TMemFile(const uint8_t* data, size_t size) : Fd_(::memfd_create("id3", MFD_CLOEXEC)) {
        if (Fd_ >= 0 && size > 0 && ::write(Fd_, data, size) != ssize_t(size))
            __builtin_trap();
    }
    ~TMemFile() {
        if (Fd_ >= 0)
            ::close(Fd_);
    }
    TMemFile(const TMemFile&) = delete;
    TMemFile& operator=(const TMemFile&) = delete;
    QString Path() const { return QStringLiteral("/proc/self/fd/") + QString::number(Fd_); }
    bool Valid() const { return Fd_ >= 0; }

private:
    int Fd_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TMemFile file(data, size);
    if (!file.Valid())
        return 0;
    Tid3tag tag;
    const TId3Result result = tag.ReadTag(file.Path());
    if (result >= 256)
        return 0;
    (void)GenreToListIndex(tag.Genre);
    // What was read writes back and reads back unchanged.
    TMemFile copy(data, size);
    Tid3tag written = tag;
    if (written.WriteTag(copy.Path()) >= 256)
        return 0;
    Tid3tag back;
    if (back.ReadTag(copy.Path()) >= 256)
        __builtin_trap();
    if (back.Title != written.Title || back.Artist != written.Artist ||
        back.Album != written.Album || back.Year != written.Year ||
        back.Comment != written.Comment || back.Genre != written.Genre ||
        back.Track != written.Track)
        __builtin_trap();
    return 0;
}
