#include "audio/ACS_Vorbis.h"

#include "audio/ByteOrder.h"
#include "audio/VorbisBinding.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <set>

namespace {

constexpr int kOutBufferSize = 65536;
constexpr int kDecodeBufferSize = 8192;

const char* const kCannotEncode = "Cannot encode this sound into Ogg Vorbis.";

// What the logical streams of an Ogg file hold: every page's serial number, and the channel
// count and rate of each Vorbis stream's identification header (on its first page).
struct TOggStreams {
    std::set<uint32_t> Serials;
    std::vector<std::pair<int, int64_t>> Formats; // channels, rate
};

// Scans the stream page by page from its start. False when it does not start with an Ogg page.
// A cut last page ends the scan.
bool ScanOggStreams(TStream& s, TOggStreams& streams) {
    const int64_t size = s.Size();
    int64_t position = 0;
    bool any = false;
    while (position + 27 <= size) {
        uint8_t header[27 + 255];
        if (s.Seek(position, soBeginning) != position || s.Read(header, 27) != 27 ||
            std::memcmp(header, "OggS", 4) != 0)
            break;
        const int segments = header[26];
        if (s.Read(header + 27, segments) != segments)
            break;
        int64_t body = 0;
        for (int i = 0; i < segments; ++i)
            body += header[27 + i];
        const int64_t next = position + 27 + segments + body;
        if (next > size)
            break;
        streams.Serials.insert(GetLE32(header + 14));
        uint8_t id[16];
        if ((header[5] & 0x02) != 0 && body >= 16 && s.Read(id, 16) == 16 && id[0] == 1 &&
            std::memcmp(id + 1, "vorbis", 6) == 0)
            streams.Formats.emplace_back(int(id[11]), int64_t(GetLE32(id + 12)));
        any = true;
        position = next;
    }
    return any;
}

} // namespace

int VorbisBitRateValue(TVorbisBitRate rate) {
    static constexpr int kBitsPerSecond[] = {-1,     45000,  48000,  46000,  64000,  80000,
                                             96000,  112000, 128000, 144000, 160000, 192000,
                                             224000, 256000, 320000, 499000};
    const int index = int(rate);
    if (index < 0 || index >= int(std::size(kBitsPerSecond)))
        return -1;
    return kBitsPerSecond[index];
}

// =============================================================================================
// TVorbisOut

// The encoder's library records, each cleared only when it was set up.
struct TVorbisOut::TEncoder {
    const TOggApi& Ogg = OggApi();
    const TVorbisApi& Vorbis = VorbisApi();
    const TVorbisEncApi& Enc = VorbisEncApi();

    ogg_stream_state Stream{};
    ogg_page Page{};
    ogg_packet Packet{};
    vorbis_info Info{};
    vorbis_comment Comment{};
    vorbis_dsp_state Dsp{};
    vorbis_block Block{};
    bool InfoReady = false, CommentReady = false, DspReady = false, BlockReady = false,
         StreamReady = false;
    // The header pages are written: audio may follow.
    bool Ready = false;

    ~TEncoder() { Clear(); }

    void Clear() {
        Ready = false;
        if (StreamReady)
            Ogg.ogg_stream_clear(&Stream);
        if (BlockReady)
            Vorbis.vorbis_block_clear(&Block);
        if (DspReady)
            Vorbis.vorbis_dsp_clear(&Dsp);
        if (CommentReady)
            Vorbis.vorbis_comment_clear(&Comment);
        if (InfoReady)
            Vorbis.vorbis_info_clear(&Info);
        StreamReady = BlockReady = DspReady = CommentReady = InfoReady = false;
    }
};

TVorbisOut::TVorbisOut() {
    CheckVorbisLibraries();
    FBuffer.resize(kOutBufferSize);
    FEncoder = std::make_unique<TEncoder>();
}

TVorbisOut::~TVorbisOut() {
    TerminateWorker();
}

void TVorbisOut::SetFileMode(TFileOutputMode mode) {
    FFileMode = mode;
}

void TVorbisOut::SetDesiredNominalBitrate(TVorbisBitRate rate) {
    FNominal = rate;
    if (rate < FMinimum)
        FMinimum = rate;
    if (FMaximum < rate)
        FMaximum = rate;
    if (rate == brAutoSelect)
        FMaximum = brAutoSelect;
}

void TVorbisOut::SetDesiredMaximumBitrate(TVorbisBitRate rate) {
    if (FNominal != brAutoSelect && (rate == brAutoSelect || rate >= FNominal))
        FMaximum = rate;
}

void TVorbisOut::SetMinimumBitrate(TVorbisBitRate rate) {
    if (rate <= FNominal)
        FMinimum = rate;
}

void TVorbisOut::ReleaseFile(bool keep) {
    // A failed pass takes back what it added: an appended stream goes, the old file stays.
    if (!keep && FStream && FAppendStart >= 0)
        FStream->SetSize(FAppendStart);
    FAppendStart = -1;
    ReleaseFileStream(!keep);
}

void TVorbisOut::StartEncoder(int channels, int rate) {
    TEncoder& e = *FEncoder;
    e.Clear();
    e.Vorbis.vorbis_info_init(&e.Info);
    e.InfoReady = true;
    int result = 0;
    if (FNominal != brAutoSelect) {
        const long nominal = VorbisBitRateValue(FNominal);
        const long maximum = VorbisBitRateValue(FMaximum);
        long minimum = VorbisBitRateValue(FMinimum);
        if (minimum < 0)
            minimum = nominal;
        result = e.Enc.vorbis_encode_init(&e.Info, channels, rate, std::max(maximum, nominal),
                                          nominal, minimum);
    } else {
        result = e.Enc.vorbis_encode_init_vbr(&e.Info, channels, rate, FCompression);
    }
    // A rate or quality the encoder has no setup for would give a broken file.
    if (result != 0)
        throw EACSException(kCannotEncode);
    e.Vorbis.vorbis_comment_init(&e.Comment);
    e.CommentReady = true;
    for (const std::string& line : FComments) {
        const size_t equals = line.find('=');
        if (equals == std::string::npos || equals == 0)
            continue; // not a name=value line
        const std::string tag = line.substr(0, equals);
        e.Vorbis.vorbis_comment_add_tag(&e.Comment, tag.c_str(), line.c_str() + equals + 1);
    }
    if (e.Vorbis.vorbis_analysis_init(&e.Dsp, &e.Info) != 0)
        throw EACSException(kCannotEncode);
    e.DspReady = true;
    e.Vorbis.vorbis_block_init(&e.Dsp, &e.Block);
    e.BlockReady = true;
}

void TVorbisOut::WritePage() {
    TEncoder& e = *FEncoder;
    FStream->WriteBuffer(e.Page.header, e.Page.header_len);
    FStream->WriteBuffer(e.Page.body, e.Page.body_len);
    if (e.Ogg.ogg_page_eos(&e.Page))
        FEndOfStream = true;
}

void TVorbisOut::Setup() {
    FEndOfStream = false;
    FInputEnded = false;
    FFailed = false;
    FPending = 0;
    FAppendStart = -1;
    // The file keeps its contents until the input and the encoder have accepted the pass.
    OpenFileStream();
    TEncoder& e = *FEncoder;
    try {
        auto in = UseInput();
        in->StartReading();
        FChannels = in->ChannelCount();
        FBits = in->BitsPerSample();
        const int inRate = in->SampleRate();
        if ((FChannels != 1 && FChannels != 2) || (FBits != 8 && FBits != 16) || inRate <= 0)
            throw EACSException(kCannotEncode);
        StartEncoder(FChannels, inRate);

        uint32_t serial = uint32_t(FSerial);
        const int64_t existing = FStream->Size();
        if (FFileMode == foAppend && existing > 0) {
            // Each logical stream of a chain needs its own serial number; a repeated one makes
            // the file unreadable from the join on.
            TOggStreams streams;
            if (!ScanOggStreams(*FStream, streams))
                throw EACSException("Cannot append data to this .ogg file.");
            // The reader takes one format for the whole chain: a stream in another one would
            // be misread from the join on.
            for (const auto& [channels, rate] : streams.Formats)
                if (channels != FChannels || rate != inRate)
                    throw EACSException("Cannot append data in different audio format.");
            while (streams.Serials.count(serial) != 0)
                ++serial;
            if (FStream->Seek(0, soEnd) != existing)
                throw EACSException("Stream write error");
            FAppendStart = existing;
        } else {
            FStream->SetSize(0);
            FStream->SetPosition(0);
        }

        e.Ogg.ogg_stream_init(&e.Stream, int(serial));
        e.StreamReady = true;
        ogg_packet header, comment, codebooks;
        e.Vorbis.vorbis_analysis_headerout(&e.Dsp, &e.Comment, &header, &comment, &codebooks);
        e.Ogg.ogg_stream_packetin(&e.Stream, &header);
        e.Ogg.ogg_stream_packetin(&e.Stream, &comment);
        e.Ogg.ogg_stream_packetin(&e.Stream, &codebooks);
        // The header pages stand alone before any audio page.
        while (e.Ogg.ogg_stream_flush(&e.Stream, &e.Page) != 0)
            WritePage();
        e.Ready = true;
    } catch (...) {
        e.Clear();
        ReleaseFile(false);
        throw;
    }
}

void TVorbisOut::Analyse() {
    TEncoder& e = *FEncoder;
    while (e.Vorbis.vorbis_analysis_blockout(&e.Dsp, &e.Block) == 1) {
        e.Vorbis.vorbis_analysis(&e.Block, nullptr);
        e.Vorbis.vorbis_bitrate_addblock(&e.Block);
        while (e.Vorbis.vorbis_bitrate_flushpacket(&e.Dsp, &e.Packet) == 1) {
            e.Ogg.ogg_stream_packetin(&e.Stream, &e.Packet);
            while (!FEndOfStream && e.Ogg.ogg_stream_pageout(&e.Stream, &e.Page) != 0)
                WritePage();
        }
    }
}

bool TVorbisOut::WriteChunk(bool abort) {
    if (!FCanOutput)
        return true;
    ReportProgress();
    TEncoder& e = *FEncoder;
    if (abort || FEndOfStream || !e.Ready)
        return false;
    try {
        const int frameBytes = FChannels * (FBits / 8);
        const int n = ReadInput(FBuffer.data() + FPending, kOutBufferSize - FPending);
        if (n > 0) {
            const int total = FPending + n;
            const int frames = total / frameBytes;
            if (frames > 0) {
                float** pcm = e.Vorbis.vorbis_analysis_buffer(&e.Dsp, frames);
                const uint8_t* p = FBuffer.data();
                for (int c = 0; c < FChannels; ++c) {
                    float* out = pcm[c];
                    if (FBits == 16) {
                        for (int i = 0; i < frames; ++i)
                            out[i] =
                                float(int16_t(GetLE16(p + (i * FChannels + c) * 2))) / 32768.0f;
                    } else {
                        // 8-bit unsigned input is taken as what it is, not as 16-bit words.
                        for (int i = 0; i < frames; ++i)
                            out[i] = float(int(p[i * FChannels + c]) - 128) / 128.0f;
                    }
                }
                e.Vorbis.vorbis_analysis_wrote(&e.Dsp, frames);
            }
            // A partial frame waits for the rest, so the channels stay in step.
            FPending = total - frames * frameBytes;
            if (FPending > 0)
                std::memmove(FBuffer.data(), FBuffer.data() + frames * frameBytes,
                             size_t(FPending));
        } else if (!FInputEnded) {
            FInputEnded = true;
            e.Vorbis.vorbis_analysis_wrote(&e.Dsp, 0); // the input has ended
        } else {
            return false;
        }
        Analyse();
    } catch (...) {
        FFailed = true;
        throw;
    }
    return true;
}

void TVorbisOut::EndStream() {
    TEncoder& e = *FEncoder;
    if (!FInputEnded) {
        FInputEnded = true;
        e.Vorbis.vorbis_analysis_wrote(&e.Dsp, 0);
    }
    Analyse();
    while (!FEndOfStream && e.Ogg.ogg_stream_flush(&e.Stream, &e.Page) != 0)
        WritePage();
}

void TVorbisOut::Finish() {
    // Finish may run twice (a caller that paused the output calls it, and the worker's end of
    // the pass or the destructor follows); only the first has anything left to do.
    TEncoder& e = *FEncoder;
    std::exception_ptr error;
    if (e.Ready && !FFailed) {
        // A stopped pass still ends its stream properly, so the file is complete and plays.
        try {
            EndStream();
        } catch (...) {
            FFailed = true;
            error = std::current_exception();
        }
    }
    const bool keep = !FFailed;
    e.Ready = false;
    ReleaseFile(keep);
    if (auto in = UseInput())
        in->StopReading();
    FComments.clear(); // the comment lines are meant for one file only
    e.Clear();
    if (error)
        std::rethrow_exception(error);
}

// =============================================================================================
// TVorbisIn

struct TVorbisIn::TDecoder {
    const TVorbisFileApi& File = VorbisFileApi();
    OggVorbis_File Handle{};
    bool Open = false; // ov_open_callbacks accepted the stream
};

// The data source that libvorbisfile reads through: the reader's byte stream.
struct TVorbisInCallbacks {
    static size_t Read(void* buffer, size_t size, size_t count, void* source) {
        auto* in = static_cast<TVorbisIn*>(source);
        errno = 0; // a short count without errno is the end of the data, not an error
        if (size == 0 || count == 0 || !in->FStream)
            return 0;
        const int64_t n = in->FStream->Read(buffer, int64_t(size * count));
        return n > 0 ? size_t(n) / size : 0;
    }
    static int Seek(void* source, ogg_int64_t offset, int whence) {
        auto* in = static_cast<TVorbisIn*>(source);
        if (!in->FStream || !in->FSeekable)
            return -1; // libvorbisfile then reads the stream front to back
        const TSeekOrigin origin = whence == SEEK_SET   ? soBeginning
                                   : whence == SEEK_CUR ? soCurrent
                                                        : soEnd;
        // 0 on success: the new position would not fit the int of this callback.
        return in->FStream->Seek(offset, origin) < 0 ? -1 : 0;
    }
    static int Close(void* source) {
        static_cast<TVorbisIn*>(source)->ReleaseStream();
        return 0;
    }
    static long Tell(void* source) {
        auto* in = static_cast<TVorbisIn*>(source);
        return in->FStream ? long(in->FStream->Position()) : -1;
    }
};

TVorbisIn::TVorbisIn() {
    CheckVorbisLibraries();
    FBuffer.resize(kDecodeBufferSize);
    FDecoder = std::make_unique<TDecoder>();
}

TVorbisIn::~TVorbisIn() {
    NotifyRemoval();
    Reset();
}

bool TVorbisIn::OpenFile() {
    FValid = false;
    FEndOfFile = false;
    FSection = -1;
    FSize = 0;
    FTotalSamples = 0;
    FChannelsValue = FBitsPerSampleValue = FSampleRateValue = 0;
    FUpperBitrate = FNominalBitrate = FLowerBitrate = 0;
    FComments.clear();
    if (!OpenStream())
        return false;
    TDecoder& d = *FDecoder;
    const ov_callbacks callbacks = {&TVorbisInCallbacks::Read, &TVorbisInCallbacks::Seek,
                                    &TVorbisInCallbacks::Close, &TVorbisInCallbacks::Tell};
    d.Handle = OggVorbis_File{};
    // Refused: not an Ogg Vorbis stream. The handle is left alone; the stream stays open
    // until CloseFile, and the reader reports itself invalid.
    if (d.File.ov_open_callbacks(this, &d.Handle, nullptr, 0, callbacks) < 0)
        return true;
    d.Open = true;
    if (const vorbis_comment* vc = d.File.ov_comment(&d.Handle, -1)) {
        for (int i = 0; i < vc->comments && vc->user_comments[i]; ++i)
            FComments.emplace_back(vc->user_comments[i], size_t(vc->comment_lengths[i]));
    }
    const vorbis_info* vi = d.File.ov_info(&d.Handle, -1);
    if (!vi || vi->channels < 1 || vi->channels > 2 || vi->rate <= 0 ||
        vi->rate > std::numeric_limits<int>::max())
        return true; // the pipeline carries one or two channels
    FChannelsValue = vi->channels;
    FSampleRateValue = int(vi->rate);
    FBitsPerSampleValue = 16;
    FUpperBitrate = vi->bitrate_upper;
    FNominalBitrate = vi->bitrate_nominal;
    FLowerBitrate = vi->bitrate_lower;
    const int frameBytes = 2 * FChannelsValue;
    const ogg_int64_t total = d.File.ov_pcm_total(&d.Handle, -1);
    if (total < 0) {
        FSize = -1; // a stream that cannot seek does not know its length
    } else {
        const int64_t frames =
            std::min<int64_t>(total, std::numeric_limits<int32_t>::max() / frameBytes);
        FTotalSamples = int(frames);
        FSize = int32_t(frames * frameBytes);
    }
    FValid = true;
    return true;
}

void TVorbisIn::CloseFile() {
    TDecoder& d = *FDecoder;
    if (d.Open) {
        d.Open = false;
        d.File.ov_clear(&d.Handle); // closes the stream through the close callback
    }
    ReleaseStream();
}

bool TVorbisIn::SeekToSample(int sample) {
    if (!FSeekable)
        return false;
    std::lock_guard lock(FSourceLock);
    OpenSource();
    TDecoder& d = *FDecoder;
    const bool ok = FOpenCount > 0 && FValid && d.Open &&
                    d.File.ov_pcm_seek(&d.Handle, std::max(sample, 0)) == 0;
    if (ok) {
        FBufStart = 1;
        FBufEnd = 0;
        FEndOfFile = false;
    }
    CloseSource();
    return ok;
}

void TVorbisIn::ApplyJump() {
    const int jump = FJumpPercent.exchange(0);
    if (jump == 0 || Size() <= 0)
        return;
    TDecoder& d = *FDecoder;
    const int64_t frameBytes = 2 * FChannelsValue;
    const int64_t target =
        std::clamp<int64_t>(Position() + int64_t(std::nearbyint(jump / 100.0 * Size())), 0, Size());
    const int64_t frame = target / frameBytes;
    if (d.File.ov_seekable(&d.Handle) &&
        d.File.ov_pcm_seek(&d.Handle, std::max(FStartSample, 0) + frame) == 0) {
        FPosition = int32_t(frame * frameBytes);
        FEndOfFile = false;
    }
}

bool TVorbisIn::Fill() {
    FBufStart = 1;
    FBufEnd = 0;
    if (FEndOfFile)
        return false;
    TDecoder& d = *FDecoder;
    int filled = 0;
    while (filled < kDecodeBufferSize) {
        const long n = d.File.ov_read(&d.Handle, reinterpret_cast<char*>(FBuffer.data()) + filled,
                                      kDecodeBufferSize - filled, 0, 2, 1, &FSection);
        if (n == OV_HOLE)
            continue; // a gap in the data: decoding goes on after it
        if (n <= 0) {
            FEndOfFile = true;
            break;
        }
        filled += int(n);
    }
    if (Size() >= 0 && int64_t(Position()) + filled >= Size()) {
        filled = int(std::max<int64_t>(0, int64_t(Size()) - Position()));
        if (filled == 0)
            FEndOfFile = true;
    }
    FBufEnd = filled;
    return filled > 0;
}

int TVorbisIn::ReadData(void* buffer, int bufferSize) {
    if (!FBusy)
        throw EACSException("The Stream is not opened");
    if (!FValid || !FDecoder->Open || bufferSize <= 0)
        return 0;
    if (FBufEnd < FBufStart) {
        ApplyJump();
        if (!Fill()) {
            if (!FLoop)
                return 0;
            // Once round from the start; an empty range must not spin.
            RestartPass();
            if (!FValid || !FDecoder->Open || !Fill())
                return 0;
        }
    }
    const int n = std::min(bufferSize, FBufEnd - FBufStart + 1);
    std::memcpy(buffer, FBuffer.data() + FBufStart - 1, size_t(n));
    FBufStart += n;
    FPosition += n;
    return n;
}
