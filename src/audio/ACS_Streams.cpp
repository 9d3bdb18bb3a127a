/*
 * Implements the byte streams. ReadBuffer and WriteBuffer turn any short transfer into an
 * exception. TFileStream maps each call onto a POSIX descriptor it owns, and it settles creation,
 * locking and truncation once in its constructor. TMemoryStream keeps its bytes in a vector with
 * its own position.
 */
#include "audio/ACS_Streams.h"

#include "audio/ACS_Types.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

void TStream::ReadBuffer(void* buffer, int64_t count) {
    if (count > 0 && Read(buffer, count) != count)
        throw EACSException("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
    if (count > 0 && Write(buffer, count) != count)
        throw EACSException("Stream write error");
}

TFileStream::TFileStream(const std::string& fileName, TFileStreamMode mode) : FileName_(fileName) {
    const bool creating = mode == fmCreate || mode == fmOpenOrCreate;
    const int flags = O_CLOEXEC | (mode == fmOpenRead ? O_RDONLY : O_RDWR);
    // Try the existing file first, so Created() tells whether this stream made it.
    Fd_ = ::open(fileName.c_str(), flags);
    // O_EXCL makes the create fail if the file appeared after the first open, so Created_ is true
    // only for a file this call made; such a failure is reported below with its errno.
    if (creating && Fd_ < 0 && errno == ENOENT) {
        Fd_ = ::open(fileName.c_str(), flags | O_CREAT | O_EXCL, 0666);
        Created_ = Fd_ >= 0;
    }
    const auto failure = [&](const char* reason) {
        return EACSException(
            std::string(creating ? "Cannot create file \"" : "Cannot open file \"") + fileName +
            "\". " + reason);
    };
    if (Fd_ < 0)
        throw failure(std::strerror(errno));
    // LOCK_NB returns at once instead of waiting when another descriptor holds the lock.
    if (mode != fmOpenRead && ::flock(Fd_, LOCK_EX | LOCK_NB) != 0) {
        ::close(Fd_);
        Fd_ = -1;
        throw failure("The file is in use.");
    }
    // Emptied only once the lock is held, so a file that another writer holds is not touched.
    if (mode == fmCreate && !Created_) {
        struct stat st {};
        // Only regular files are emptied, so a device or pipe opened this way is left as it is.
        if (::fstat(Fd_, &st) == 0 && S_ISREG(st.st_mode))
            (void)::ftruncate(Fd_, 0);
    }
}

TFileStream::~TFileStream() {
    if (Fd_ >= 0)
        ::close(Fd_); // also drops the flock
}

namespace {

// Whole transfers through read or write, past interruptions and short counts.
template <typename TPointer, typename TCall>
int64_t Transfer(TPointer buffer, int64_t count, TCall call) {
    int64_t done = 0;
    while (done < count) {
        const ssize_t n = call(buffer + done, size_t(count - done));
        // On EINTR the call is repeated. A return of 0 (end of file) or any other error ends the
        // loop with the count moved so far.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

} // namespace

int64_t TFileStream::Read(void* buffer, int64_t count) {
    return Transfer(static_cast<uint8_t*>(buffer), count,
                    [this](uint8_t* p, size_t n) { return ::read(Fd_, p, n); });
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
    return Transfer(static_cast<const uint8_t*>(buffer), count,
                    [this](const uint8_t* p, size_t n) { return ::write(Fd_, p, n); });
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    const int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
    // The -1 that lseek returns on failure is passed on as the -1 of the TStream contract.
    return int64_t(::lseek(Fd_, off_t(offset), whence));
}

int64_t TFileStream::Size() {
    struct stat st {};
    if (::fstat(Fd_, &st) != 0)
        return -1;
    return int64_t(st.st_size);
}

bool TFileStream::SetSize(int64_t size) {
    return ::ftruncate(Fd_, off_t(size)) == 0;
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
    // Example: with size 10, position 7 and count 5, three bytes are copied. A position at or past
    // the end, or a negative count, copies nothing.
    const int64_t n = std::clamp<int64_t>(Size() - Position_, 0, std::max<int64_t>(count, 0));
    if (n > 0)
        std::memcpy(buffer, Data_.data() + Position_, size_t(n));
    Position_ += n;
    return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
    if (count <= 0)
        return 0;
    if (Position_ + count > Size())
        Data_.resize(size_t(Position_ + count));
    std::memcpy(Data_.data() + Position_, buffer, size_t(count));
    Position_ += count;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    const int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? Position_ : Size();
    // Positions past the end are allowed, and a later Write fills the gap; only negative positions
    // are refused.
    if (base + offset < 0)
        return -1;
    Position_ = base + offset;
    return Position_;
}

bool TMemoryStream::SetSize(int64_t size) {
    if (size < 0)
        return false;
    Data_.resize(size_t(size));
    // Shrinking the stream pulls the position back to the new end.
    Position_ = std::min(Position_, size);
    return true;
}

void TMemoryStream::Clear() {
    Data_.clear();
    Position_ = 0;
}

void TMemoryStream::Assign(std::vector<uint8_t> bytes) {
    Data_ = std::move(bytes);
    Position_ = 0;
}
