#pragma once

// Byte streams for the stream framework: a file stream that owns its descriptor and a memory
// stream. Readers and writers work on a TStream so that a caller can supply its own.

#include <cstdint>
#include <string>
#include <vector>

enum TSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TStream {
public:
    TStream() = default;
    virtual ~TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;

    // Bytes transferred; fewer than asked only at the end of the data or on an error.
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    // The new position, or -1 when the stream cannot go there.
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
    virtual int64_t Size() = 0;
    virtual bool SetSize(int64_t size) = 0;

    int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(int64_t position) { Seek(position, soBeginning); }
    // Whole transfers or EACSException ("Stream read error", "Stream write error").
    void ReadBuffer(void* buffer, int64_t count);
    void WriteBuffer(const void* buffer, int64_t count);
};

enum TFileStreamMode {
    fmOpenRead,      // read only; no lock
    fmOpenReadWrite, // an existing file, read and write
    fmCreate,        // created or emptied, read and write
    fmOpenOrCreate,  // opened, or created when missing; the contents stay
};

// A file on disk. Every mode that writes holds an exclusive flock for the stream's life, so
// another writer sees the file as in use. Raises EACSException when the file cannot be opened.
class TFileStream : public TStream {
public:
    TFileStream(const std::string& fileName, TFileStreamMode mode);
    ~TFileStream() override;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override;
    bool SetSize(int64_t size) override;

    const std::string& FileName() const { return FileName_; }
    // True when this stream created the file (it did not exist before).
    bool Created() const { return Created_; }

private:
    std::string FileName_;
    int Fd_ = -1;
    bool Created_ = false;
};

class TMemoryStream : public TStream {
public:
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return int64_t(Data_.size()); }
    bool SetSize(int64_t size) override;

    void Clear();
    uint8_t* Memory() { return Data_.data(); }
    const std::vector<uint8_t>& Bytes() const { return Data_; }
    // Takes the bytes as the whole content, position 0.
    void Assign(std::vector<uint8_t> bytes);

private:
    std::vector<uint8_t> Data_;
    int64_t Position_ = 0;
};
