/*
 * Converters that pull little-endian PCM from a linked input and change it: the sample rate, the
 * channel count, the sample width, or the stereo balance. TACSChunkConverter drives the first
 * three. StartReading starts the input and asks the subclass's PrepareChunks for a chunk size and
 * buffers. Each ReadData gathers a full chunk from the input, lets Convert fill FOutData, and
 * hands that out in pieces through the 1-based FBufStart/FBufEnd cursor; once the input ends,
 * Drain gives one last block. TStereoBalance skips the chunks and converts in place in the
 * caller's buffer. Both report a position scaled from the input's position.
 */
#include "audio/ACS_Converters.h"

#include "audio/ByteOrder.h"

#include <soxr.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// Bytes in one work chunk. The rate converter shrinks its chunk when up-sampling so the output
// stays near this size.
constexpr int kWorkSize = 32768;

int16_t Get16(const uint8_t* p) {
    return int16_t(GetLE16(p));
}

void Put16(uint8_t* p, int v) {
    PutLE16(p, uint16_t(v));
}

// Nearest integer, halves to even (exact for |x| < 2^51 in the default rounding mode).
inline double RoundEven(double x) {
    // Adding 2^52 + 2^51 pushes every fractional bit out of the mantissa, so the hardware's
    // round-to-nearest-even does the rounding; the extra 2^51 keeps negative x in the same binade.
    // For example, 2.5 gives 2 and 3.5 gives 4.
    constexpr double kMagic = 6755399441055744.0; // 2^52 + 2^51
    return (x + kMagic) - kMagic;
}

// A filtered value as a 16-bit sample: overshoot of the kernel's lobes is clipped, not wrapped.
inline int ToSample(double y) {
    // For example, y = 40000.3 gives 32767, and y = -32768.5 rounds to the even -32768 and passes
    // unchanged.
    return int(std::clamp(RoundEven(y), -32768.0, 32767.0));
}

// round(a * b / c), halves to even, for 0 <= a, b < 2^31 and c > 0.
int64_t ScaleRounded(int64_t a, int64_t b, int64_t c) {
    // Both factors stay below 2^31, so the product fits in int64. For example, a = 10, b = 1, c =
    // 4: q = 2 and twice = 4 == c with q even, so 2.5 gives 2; a = 14 gives q = 3, which is odd,
    // so 3.5 gives 4.
    const int64_t product = a * b;
    int64_t q = product / c;
    const int64_t twice = (product % c) * 2;
    if (twice > c || (twice == c && (q % 2) != 0))
        ++q;
    return q;
}

int32_t SizeOrUnknown(int64_t size) {
    // An output size past the int32 range is reported as unknown (-1) rather than cut down.
    return size > std::numeric_limits<int32_t>::max() ? -1 : int32_t(size);
}

const char* const kNotOpened = "The Stream is not opened";
const char* const kNot16Bit = "The input must deliver 16-bit samples.";

} // namespace

// =============================================================================================
// TACSChunkConverter

void TACSChunkConverter::StartReading() {
    // The pin keeps the input alive while the pass starts; RequireInput raises when no input is
    // linked.
    auto in = RequireInput();
    in->StartReading();
    try {
        // PrepareChunks may refuse the input (an 8-bit one, or a rate soxr cannot handle); the
        // input's pass is stopped before the error goes on, so it is not left reading.
        FChunkSize = PrepareChunks();
    } catch (...) {
        in->StopReading();
        throw;
    }
    // The state is reset only after a successful PrepareChunks, so a failed start leaves FBusy
    // false.
    FBusy = true;
    FPosition = 0;
    FBufStart = 1;
    FBufEnd = 0;
    FInputLink.Unlock();
    FEndOfInput = false;
    FDrained = false;
    FDelivered = 0;
    FInputSize = in->Size();
    // A known size maps through OutputSize, zero stays zero, and an unknown size gives -1. For
    // example, TMSConverter turns 1000 bytes of stereo input into 500.
    FSize = FInputSize > 0 ? SizeOrUnknown(OutputSize(FInputSize)) : FInputSize == 0 ? 0 : -1;
}

void TACSChunkConverter::StopReading() {
    {
        // The end of Busy and a swap of the input are one step apart from each other.
        auto in = UseInput();
        if (in)
            in->StopReading();
        FBusy = false;
    }
    // The buffers are freed outside the use lock. Any later ReadData raises because FBusy is
    // already false.
    ReleaseBuffers();
}

// Convert gets a whole chunk while the input still has that much. A first read of 0 means there is
// no data at all. A short read later marks the end, so the next empty cursor goes to Drain.
int TACSChunkConverter::Gather() {
    int got = ReadInput(FChunk.data(), FChunkSize);
    if (got <= 0)
        return 0;
    while (got < FChunkSize) {
        const int n = ReadInput(FChunk.data() + got, FChunkSize - got);
        if (n <= 0) {
            FEndOfInput = true;
            break;
        }
        got += n;
    }
    return got;
}

// When both sizes are known, the position is the input's position scaled to this size: Size 2000,
// input size 1000 and input position 250 give 500. The clamp keeps an input that runs past its
// announced size from passing Size. Otherwise the bytes delivered are counted, capped at the int32
// maximum.
void TACSChunkConverter::UpdatePosition(int delivered) {
    FDelivered += delivered;
    auto in = UseInput();
    if (FInputSize > 0 && Size() >= 0 && in) {
        const int64_t inPosition = std::clamp<int64_t>(in->Position(), 0, FInputSize);
        FPosition = int32_t(ScaleRounded(Size(), inPosition, FInputSize));
    } else {
        FPosition = int32_t(std::min<int64_t>(FDelivered, std::numeric_limits<int32_t>::max()));
    }
}

int TACSChunkConverter::ReadData(void* buffer, int bufferSize) {
    if (!FBusy)
        throw EACSException(kNotOpened);
    if (bufferSize <= 0)
        return 0;
    // A chunk may convert to nothing (a lone frame skipped by down-sampling): pull the next.
    while (FBufEnd < FBufStart) {
        // A Convert that returns 0 leaves the cursor empty, so the loop gathers again. Drain runs
        // only once; after it, every ReadData returns 0.
        int produced = 0;
        if (!FEndOfInput) {
            const int gathered = Gather();
            if (gathered == 0)
                FEndOfInput = true;
            else
                produced = Convert(gathered);
        } else if (!FDrained) {
            FDrained = true;
            produced = Drain();
            if (produced == 0)
                return 0;
        } else {
            return 0;
        }
        FBufStart = 1;
        FBufEnd = produced;
    }
    // For example, 2500 produced bytes read with bufferSize 1000 go out as 1000, 1000 and then 500
    // before the next chunk is gathered.
    const int n = std::min(bufferSize, FBufEnd - FBufStart + 1);
    // FOutData is 0-based while the cursor is 1-based.
    std::memcpy(buffer, FOutData + FBufStart - 1, size_t(n));
    FBufStart += n;
    UpdatePosition(n);
    return n;
}

// =============================================================================================
// TRateConverter

TRateConverter::~TRateConverter() {
    // Linked outputs let go before the buffers and the soxr object go away.
    NotifyRemoval();
    ReleaseBuffers();
}

void TRateConverter::SetOutSampleRate(int rate) {
    // A change made during a pass is ignored. A stored value takes effect at the next
    // StartReading, through PrepareChunks.
    if (rate > 0 && !Busy())
        FOutSampleRate = rate;
}

void TRateConverter::SetKernelWidth(int width) {
    if (width > 1 && !Busy())
        FKernelWidth = width;
}

int TRateConverter::ChannelCount() {
    return RequireInput()->ChannelCount();
}

// Up-sampling 22050 to 44100 Hz with 3 input frames gives (132300 + 22049) / 22050 = 6.
// Down-sampling 44100 to 22050 Hz with 3 frames gives (66150 + 22050) / 44100 = 2, which are
// frames 0 and 2.
int64_t TRateConverter::OutputFrames(int64_t inputFrames) const {
    if (FIn <= 0 || inputFrames <= 0)
        return 0;
    const int64_t in = FIn, out = FOutRate;
    // Up-sampling emits while the phase crosses each input interval, so ceil(n * out / in);
    // down-sampling emits at the first frame and then once per `in` of phase.
    return FUp ? (inputFrames * out + in - 1) / in : (inputFrames * out + in - out) / in;
}

int TRateConverter::PrepareChunks() {
    TACSInput* in = Input();
    if (in->BitsPerSample() == 8)
        throw EACSException(kNot16Bit);
    FIn = in->SampleRate();
    FChannels = std::clamp(in->ChannelCount(), 1, 2);
    FOutRate = FOutSampleRate;
    // Equal rates count as up-sampling. FPhase = -1 marks a pass whose first chunk has not yet
    // seeded the phase.
    FUp = FOutRate >= FIn;
    FPhase = -1;
    FLast[0] = FLast[1] = 0;
    const int frameBytes = 2 * FChannels;
    int chunk = kWorkSize;
    double fc = 0.4;
    if (FIn > 0) {
        const float ratio = float(FOutRate) / float(FIn);
        if (ratio > 1) {
            // Up-sampling by 2 makes the chunk 16384 bytes. Rounding to a multiple of 4 keeps
            // whole stereo frames.
            chunk = int(float(kWorkSize) / ratio) / 4 * 4;
            fc = 0.4 / double(ratio);
        } else {
            // The cutoff handed to CalculateSincKernel is 0.4 scaled down by the ratio, for
            // example 0.2 for 44100 to 22050 Hz. Equal rates keep 0.4.
            fc = 0.4 * double(ratio);
        }
    }
    chunk = std::max(chunk, 4);
    if (FSoxr) {
        soxr_delete(FSoxr);
        FSoxr = nullptr;
    }
    FGathered = FEmitted = 0;
    // The filter picks whole input frames when down-sampling and interpolates linearly when
    // up-sampling: exact for integer ratios, audibly wrong for the others.
    if (FIn > 0 && FOutRate != FIn && FOutRate % FIn != 0 && FIn % FOutRate != 0) {
        // soxr reads and writes interleaved 16-bit samples; the runtime spec asks for one thread.
        soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
        io.flags |= SOXR_NO_DITHER; // the same input gives the same output
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        soxr_error_t error = nullptr;
        FSoxr = soxr_create(FIn, FOutRate, unsigned(FChannels), &error, &io, &quality, &runtime);
        if (!FSoxr || error)
            throw EACSException("Cannot convert the sample rate.");
    }
    const int width = FKernelWidth;
    FKernel.assign(size_t(width), 0.0);
    CalculateSincKernel(FKernel, fc, FFilterWindow);

    // Down-sampling keeps width-1 frames of history before each chunk. Up-sampling keeps an
    // accumulator of the chunk's output frames plus width entries, and width-1 carried ones. For
    // example, a stereo chunk of 4096 frames at ratio 2 gives maxOut 8193.
    const int64_t chunkFrames = chunk / frameBytes;
    const int64_t maxOut = FUp ? OutputFrames(chunkFrames) + 1 : chunkFrames;
    const size_t lineLength = size_t(width - 1 + (FUp ? maxOut + width : chunkFrames));
    FLine.assign(size_t(FChannels), std::vector<double>(lineLength, 0.0));
    FChunk.assign(size_t(chunk), 0);
    FOut.assign(size_t(maxOut * frameBytes), 0);
    FOutData = FOut.data();
    return chunk;
}

int64_t TRateConverter::OutputSize(int64_t inputSize) {
    const int frameBytes = 2 * FChannels;
    // Only whole frames count: 1000 stereo bytes are 250 frames.
    return OutputFrames(inputSize / frameBytes) * frameBytes;
}

int TRateConverter::Convert(int length) {
    // Bytes past the last whole frame are dropped.
    const int frames = length / (2 * FChannels);
    if (FIn <= 0 || frames == 0)
        return 0;
    if (FSoxr) {
        FGathered += frames;
        // Never beyond what the input's announced size gives.
        const int64_t limit = Size() >= 0 ? Size() / (2 * FChannels) : INT64_MAX;
        return Emit(Resample(FChunk.data(), frames), limit);
    }
    FOutData = FOut.data();
    return (FUp ? Up(frames) : Down(frames)) * 2 * FChannels;
}

int TRateConverter::Drain() {
    if (!FSoxr)
        return 0;
    // The stream ends with exactly the frames announced for the input that came.
    const int64_t target = OutputFrames(FGathered);
    // A null input asks soxr to flush what its filter still holds.
    const int64_t frames = Resample(nullptr, 0);
    const int frameBytes = 2 * FChannels;
    int bytes = Emit(frames, target);
    const int64_t missing = target - FEmitted;
    // When soxr gives fewer frames than OutputFrames promised, the rest is filled with silence, so
    // the stream matches the size announced at the start.
    if (missing > 0) {
        FOut.resize(size_t(bytes + missing * frameBytes));
        std::fill(FOut.begin() + bytes, FOut.end(), 0);
        bytes += int(missing * frameBytes);
        FEmitted = target;
    }
    FOutData = FOut.data();
    return bytes;
}

int64_t TRateConverter::Resample(const uint8_t* in, int64_t frames) {
    const size_t frameBytes = size_t(2 * FChannels);
    size_t produced = 0;
    for (;;) {
        // Room for what this call may give: the ratio's share and the filter's store.
        const size_t room = FOut.size() / frameBytes - produced;
        // FOut grows by 16384 frames whenever fewer than 4096 frames of room are left. The growth
        // is kept for later calls.
        if (room < 4096) {
            FOut.resize(FOut.size() + 16384 * frameBytes);
            continue;
        }
        size_t used = 0, done = 0;
        const soxr_error_t error = soxr_process(FSoxr, in, in ? size_t(frames) : 0, &used,
                                                FOut.data() + produced * frameBytes, room, &done);
        if (error)
            throw EACSException("Cannot convert the sample rate.");
        produced += done;
        if (in) {
            in += used * frameBytes;
            frames -= int64_t(used);
            // Feeding ends once all input is consumed and soxr did not fill the room; a full room
            // may mean more output is waiting. Each round appends at the offset produced.
            if (frames <= 0 && done < room)
                break;
        } else if (done == 0) {
            break; // flushed
        }
    }
    FOutData = FOut.data();
    return int64_t(produced);
}

int TRateConverter::Emit(int64_t frames, int64_t limit) {
    // For example, limit 1000, FEmitted 990 and 50 frames keep 10. The surplus is dropped, not
    // held for later.
    const int64_t kept = std::clamp<int64_t>(limit - FEmitted, 0, frames);
    FEmitted += kept;
    return int(kept * 2 * FChannels);
}

// Each output frame is the filtered input at an input position: out frames for every in.
int TRateConverter::Down(int frames) {
    const int width = int(FKernel.size());
    const int channels = FChannels;
    const double* h = FKernel.data();
    for (int c = 0; c < channels; ++c) {
        // The chunk's samples go after the width-1 frames carried from the previous chunk.
        double* line = FLine[size_t(c)].data() + (width - 1);
        for (int j = 0; j < frames; ++j)
            line[j] = Get16(FChunk.data() + 2 * (j * channels + c));
    }
    if (FPhase < 0)
        FPhase = FOutRate;
    int produced = 0;
    uint8_t* out = FOut.data();
    for (int j = 0; j < frames; ++j) {
        if (FOutRate < FPhase) {
            FPhase -= FOutRate;
            continue;
        }
        for (int c = 0; c < channels; ++c) {
            // y = sum over k of h[width-1-k] * x[j-k]; x[j-k] sits at line[j + width-1-k].
            const double* x = FLine[size_t(c)].data() + j;
            double y = 0;
            for (int t = width - 1; t >= 0; --t)
                y += h[t] * x[t];
            Put16(out + 2 * (produced * channels + c), ToSample(y));
        }
        ++produced;
        FPhase += FIn - FOutRate;
    }
    // The last width-1 input frames (with what was carried, when the chunk is short).
    for (int c = 0; c < channels; ++c) {
        double* line = FLine[size_t(c)].data();
        std::copy(line + frames, line + frames + width - 1, line);
    }
    return produced;
}

// Linear interpolation at the output rate, each value spread through the kernel into the
// accumulator; entries complete once no later value reaches them.
int TRateConverter::Up(int frames) {
    const int width = int(FKernel.size());
    const int channels = FChannels;
    const double* h = FKernel.data();
    const int64_t in = FIn, out = FOutRate;
    const double outD = double(out);
    // Linear interpolation runs from FLast, which holds 0 at the start of a pass.
    if (FPhase < 0)
        FPhase = 0;
    double* acc[2] = {FLine[0].data(), channels > 1 ? FLine[1].data() : nullptr};
    int f = 0;
    int a[2] = {FLast[0], FLast[1]};
    for (int i = 0; i < frames; ++i) {
        int b[2] = {0, 0};
        for (int c = 0; c < channels; ++c)
            b[c] = Get16(FChunk.data() + 2 * (i * channels + c));
        // The interval from the previous frame (for i = 0, the previous chunk's last) to b.
        while (FPhase < out) {
            // At 22050 to 44100 Hz, phase 0 emits a and phase 22050 emits (a + b) / 2; at 44100
            // the loop ends and the phase drops back to 0, so each input frame yields two output
            // frames.
            const double p = double(FPhase), q = double(out - FPhase);
            for (int c = 0; c < channels; ++c) {
                const double v = RoundEven((q * a[c] + p * b[c]) / outD);
                double* dst = acc[c] + f;
                for (int k = 0; k < width; ++k)
                    dst[k] += v * h[k];
            }
            FPhase += in;
            ++f;
        }
        FPhase -= out;
        a[0] = b[0];
        a[1] = b[1];
    }
    FLast[0] = a[0];
    FLast[1] = a[1];
    return Store(f);
}

int TRateConverter::Store(int frames) {
    const int width = int(FKernel.size());
    const int channels = FChannels;
    uint8_t* out = FOut.data();
    for (int c = 0; c < channels; ++c) {
        double* acc = FLine[size_t(c)].data();
        for (int k = 0; k < frames; ++k)
            Put16(out + 2 * (k * channels + c), ToSample(acc[k]));
        // Entries frames .. frames+width-2 still wait for the next chunk's values.
        std::copy(acc + frames, acc + frames + width - 1, acc);
        // The entries freed by the shift start the next chunk at zero.
        std::fill(acc + width - 1, acc + frames + width - 1, 0.0);
    }
    return frames;
}

void TRateConverter::ReleaseBuffers() {
    // The kernel and the delay lines stay; PrepareChunks rebuilds them at the next pass.
    FChunk = {};
    FOut = {};
    FOutData = nullptr;
    if (FSoxr) {
        soxr_delete(FSoxr);
        FSoxr = nullptr;
    }
}

// =============================================================================================
// TMSConverter

TMSConverter::~TMSConverter() {
    NotifyRemoval();
}

int TMSConverter::ChannelCount() {
    // Mono becomes stereo and anything else becomes mono.
    return RequireInput()->ChannelCount() == 1 ? 2 : 1;
}

int TMSConverter::SampleRate() {
    return RequireInput()->SampleRate();
}

int TMSConverter::PrepareChunks() {
    TACSInput* in = Input();
    if (in->BitsPerSample() == 8)
        throw EACSException(kNot16Bit);
    FMonoIn = in->ChannelCount() == 1;
    FChunk.assign(kWorkSize, 0);
    FOutData = FChunk.data(); // converted in place
    // Mono input fills only half the buffer, because widening doubles it in place.
    return FMonoIn ? kWorkSize / 2 : kWorkSize;
}

int64_t TMSConverter::OutputSize(int64_t inputSize) {
    // Mono 1001 bytes give 500 samples, which become 2000 bytes; stereo 1002 bytes give 250
    // frames, which become 500 bytes.
    return FMonoIn ? inputSize / 2 * 4 : inputSize / 4 * 2;
}

int TMSConverter::Convert(int length) {
    uint8_t* p = FChunk.data();
    if (!FMonoIn) {
        const int frames = length / 4;
        for (int i = 0; i < frames; ++i)
            Put16(p + 2 * i, (int(Get16(p + 4 * i)) + int(Get16(p + 4 * i + 2))) / 2);
        return frames * 2;
    }
    // Widened from the end backward, so no sample is overwritten before it is read.
    const int samples = length / 2;
    for (int i = samples - 1; i >= 0; --i) {
        const int s = Get16(p + 2 * i);
        // Each of the two modes zeroes one side; any other mode copies s into both channels.
        const int left = FMode == msmMonoToLeft ? 0 : s;
        const int right = FMode == msmMonoToRight ? 0 : s;
        Put16(p + 4 * i, left);
        Put16(p + 4 * i + 2, right);
    }
    return samples * 4;
}

// =============================================================================================
// TSampleConverter

TSampleConverter::~TSampleConverter() {
    NotifyRemoval();
}

int TSampleConverter::BitsPerSample() {
    // The width flips: 16 becomes 8, and anything else becomes 16.
    return RequireInput()->BitsPerSample() == 16 ? 8 : 16;
}

int TSampleConverter::ChannelCount() {
    return RequireInput()->ChannelCount();
}

int TSampleConverter::SampleRate() {
    return RequireInput()->SampleRate();
}

int TSampleConverter::PrepareChunks() {
    FWide = Input()->BitsPerSample() == 16;
    FChunk.assign(kWorkSize, 0);
    FOutData = FChunk.data(); // converted in place
    // 8-bit input fills only half the buffer, because widening doubles it in place.
    return FWide ? kWorkSize : kWorkSize / 2;
}

int64_t TSampleConverter::OutputSize(int64_t inputSize) {
    return FWide ? inputSize / 2 : inputSize * 2;
}

int TSampleConverter::Convert(int length) {
    uint8_t* p = FChunk.data();
    if (FWide) {
        const int samples = length / 2;
        for (int i = 0; i < samples; ++i)
            p[i] = uint8_t((Get16(p + 2 * i) + 32768) >> 8);
        return samples;
    }
    for (int i = length - 1; i >= 0; --i)
        Put16(p + 2 * i, int(p[i]) * 256 - 32768);
    return length * 2;
}

// =============================================================================================
// TStereoBalance

TStereoBalance::~TStereoBalance() {
    NotifyRemoval();
}

void TStereoBalance::SetBalance(float balance) {
    // Values outside 0..1 are ignored.
    if (balance >= 0.0f && balance <= 1.0f)
        FBalance = balance;
}

int TStereoBalance::BitsPerSample() {
    return RequireInput()->BitsPerSample();
}

int TStereoBalance::ChannelCount() {
    // Mono input is duplicated, so the output is always stereo.
    return 2;
}

int TStereoBalance::SampleRate() {
    return RequireInput()->SampleRate();
}

void TStereoBalance::StartReading() {
    auto in = RequireInput();
    in->StartReading();
    FMonoIn = in->ChannelCount() == 1;
    FBytes = in->BitsPerSample() == 8 ? 1 : 2;
    FBusy = true;
    FPosition = 0;
    FBufStart = 1;
    FBufEnd = 0;
    FInputLink.Unlock();
    const int64_t size = in->Size();
    // A mono input's size doubles because each sample becomes a frame.
    FSize = size > 0 ? SizeOrUnknown(FMonoIn ? size * 2 : size) : size == 0 ? 0 : -1;
}

void TStereoBalance::StopReading() {
    auto in = UseInput();
    if (in)
        in->StopReading();
    FBusy = false;
}

int TStereoBalance::ReadData(void* buffer, int bufferSize) {
    if (!FBusy)
        throw EACSException(kNotOpened);
    const int frameBytes = 2 * FBytes;
    // Whole frames only, so left and right stay in step from call to call.
    const int wanted = bufferSize - bufferSize % frameBytes;
    if (wanted <= 0)
        return 0;
    auto* p = static_cast<uint8_t*>(buffer);
    int got = ReadInput(p, FMonoIn ? wanted / 2 : wanted);
    if (got <= 0)
        return 0;
    // A trailing partial sample from the input is dropped.
    int samples = got / FBytes;
    if (FMonoIn) {
        // Backward, so each mono sample is read before its frame overwrites it. 8-bit samples are
        // copied as bytes; 16-bit ones keep their low and high bytes.
        for (int i = samples - 1; i >= 0; --i) {
            if (FBytes == 1) {
                p[2 * i] = p[2 * i + 1] = p[i];
            } else {
                const uint8_t lo = p[2 * i], hi = p[2 * i + 1];
                p[4 * i] = p[4 * i + 2] = lo;
                p[4 * i + 1] = p[4 * i + 3] = hi;
            }
        }
        samples *= 2;
    }
    const int frames = samples / 2;
    // A linear pan: the centre keeps both channels whole, each end silences the other side.
    const double balance = FBalance.load();
    const int channel = balance > 0.5 ? 0 : 1;
    // At a balance of 0.75 the left channel is scaled by 0.5 and the right kept whole. At 0.25 the
    // right is scaled by 0.5. At 0.5 the gain is 1 and nothing changes. 8-bit samples are scaled
    // about their centre of 128.
    const double gain = balance > 0.5 ? 2.0 * (1.0 - balance) : 2.0 * balance;
    if (gain < 1.0) {
        for (int i = 0; i < frames; ++i) {
            if (FBytes == 2) {
                uint8_t* s = p + 4 * i + 2 * channel;
                Put16(s, int(RoundEven(gain * Get16(s))));
            } else {
                uint8_t* s = p + 2 * i + channel;
                *s = uint8_t(int(RoundEven(gain * (int(*s) - 128))) + 128);
            }
        }
    }
    if (auto in = UseInput()) {
        // The input's position is doubled for mono, matching Size, and capped at the int32
        // maximum.
        const int64_t position = int64_t(in->Position()) * (FMonoIn ? 2 : 1);
        FPosition = int32_t(std::min<int64_t>(position, std::numeric_limits<int32_t>::max()));
    }
    return frames * frameBytes;
}
